// The numbers the module, its workers and the page pass between them, named
// once: the facade's results (web/facade.h) and the page's own. The build
// puts this file into the page and into the worker.
"use strict";

// Header verdicts, in the tool's order; cannotOpen is the page's: the file
// cannot be read at all.
const Verdict = Object.freeze({ accepted: 0, notFl4: 1, noFiles: 2, badFooter: 3, cannotOpen: 4 });
// What became of decoding one entry to play or save it; unplayable is the
// worker's: decoded, but no browser plays that many channels or that rate.
const Decoded = Object.freeze({ ok: 0, cannotDecode: 1, noMemory: 2, unplayable: 3 });
// Which entry a WAV file given back replaces.
const Matched = Object.freeze({ found: 0, none: 1, several: 2, taken: 3 });
// What became of encoding a WAV file given back.
const Encoded = Object.freeze({ ok: 0, notASound: 1, wavRefused: 2, tooLong: 3, noMemory: 4 });
// The extraction layer's answers (web_result, web_ending, web_part,
// web_field): what became of an entry for its line and its saves, how its
// line ends, the parts of its line, the WAV header's fields.
const Result = Object.freeze({
  done: 0, notASound: 1, outsideArchive: 2, noMemory: 3, leavesFolder: 4, nameTooLong: 5,
  isTheArchive: 6, cannotWrite: 7, renamed: 8, superseded: 9, windowsOutside: 10, notWritten: 11,
});
const Ending = Object.freeze({ written: 0, cannotDecode: 1, cannotWrite: 2, leftOpen: 3 });
const Part = Object.freeze({ name: 0, offset: 1, size: 2 });
const Field = Object.freeze({ channels: 0, rate: 1, blockAlign: 2, dataSize: 3 });
