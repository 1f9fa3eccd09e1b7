// The sound codecs: what tavrel, tavrel-pack and the web page use of them.
//  - sound_entry, the record an entry travels in, with its 44-byte WAV header,
//    and allocate_entry_buffer, the one source of entry buffers, from the heap or
//    from what the program gives it (sound_entry.h);
//  - decode_entry and the two decoders, and the header fields of a decoded
//    entry (decode.h);
//  - the two encoders, closed loop on the decoders' own arithmetic
//    (wv3_encoder.h, wv5a_encoder.h, the WV3.0 predictor both run in
//    wv3_predictor.h), and each format's layout and run limits
//    (wv3_format.h, wv5a_format.h);
//  - the reader of the RIFF/WAVE files people give back (wav_reader.h);
//  - little-endian field access (bytes.h).
// Nothing here reads files or prints: bytes in, bytes out.
//
// How it fails: a decoder or encoder returns false and leaves nothing behind
// (no sample buffer, `out` unchanged); an allocation returns null; the WAV
// reader's one result enum, wav_refusal, says why it refused a file, with the
// numbers it found, and its notes what it read otherwise than stated. Nothing
// here has words for the user: putback, which speaks for tavrel-pack and the
// page, has them. The decoders never throw; the encoders and the WAV reader
// grow std::vectors, so running out of memory there is std::bad_alloc (an
// abort where there are no exceptions), which their callers guard against.
#pragma once

#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/sound_entry.h"
#include "sound/wav_reader.h"
#include "sound/wv3_encoder.h"
#include "sound/wv3_format.h"
#include "sound/wv5a_encoder.h"
#include "sound/wv5a_format.h"
