// tavrel, the extractor: what its main, its tests and its fuzzer use.
//  - console.h: writing console texts, shown safely on a terminal;
//  - console_texts.h: every text the tool prints, as Shift_JIS bytes;
//  - extract.h: the archive walk and the WAV files it writes, through the
//    extraction layer (extraction.h), which the page shares.
//
// How it fails: it never does as a program; the exit status is always 0 and
// every failure is a console text. An archive that cannot be opened, or
// whose header is refused, is the one line that says so; every entry's line
// ends as extraction::ending_of its extraction::result says: not decodable
// (no sound, or bytes outside the archive), not written (the name leads
// outside the folder, the file is the archive being read, or the file
// system refused it; the old file stays as it was), or left open when the
// entry's bytes could not be held. Nothing throws: the walk's buffers come
// from the platform and a refusal is a result.
#pragma once

#include "names/console_texts.h"
#include "tavrel/console.h"
#include "tavrel/extract.h"
