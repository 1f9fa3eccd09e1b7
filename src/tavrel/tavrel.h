// tavrel, the extractor: what its main, its tests and its fuzzer use.
//  - console.h: writing console texts, shown safely on a terminal;
//  - console_texts.h: every text the tool prints, as Shift_JIS bytes;
//  - extract.h: the archive walk and the WAV files it writes.
#pragma once

#include "names/console_texts.h"
#include "tavrel/console.h"
#include "tavrel/extract.h"
