// The page's state: everything it shows is drawn from this one object.
// Each archive opened has a new id; an answer for another archive, or for a
// request that a later one replaced, is dropped.
export const state = {
  language: "en", // the frame's: "en" or "ja"
  // The lister also holds the archive's putting-back session (`session`, the
  // promise of its opening).
  archive: null, // { id, file, verdict, texts, rows, listed, noSaves, lister, decoder, session }
  nextArchive: 1,
  job: null, // the work shown in the status region: { label, done, total, cancel }
  spoken: 0, // when the status region's text last changed
  // What the message, the notes and the status region say (activity.js).
  said: { message: [], notes: [], status: "" },
  save: null, // the zip or folder save running: { archive, cancelled }
  // The track loaded: its row, its sound as far as it is decoded, and where
  // it is.
  player: {
    context: null,
    // { channels, rate, frames, header, pieces: [{ frame, buffer, samples }], decoded, complete }
    track: null,
    sources: [], // the pieces started, in their order
    row: null,
    wav: null, // the WAV file's pieces, once the whole track is decoded
    peaks: null,
    startedAt: 0, // the context's time of the track's first frame
    offset: 0, // where it is while paused or waiting
    playing: false,
    waiting: false, // playing, but the stretch it is at is not decoded yet
    decoding: null, // the Play's decode running: { channel }
    frame: 0,
    want: 0, // the latest Play asked for: earlier answers are dropped
  },
  // Putting music back: the encoders and the tracks waiting for them. A
  // row's replacement is { file, status, line, warnings, ticket, job } and,
  // once replaced, the worker that keeps its entry and the entry's handle.
  // How replacements fit the game, as the controls hold it (fit.js), and
  // what the module offers before anything is chosen ({ target, ceiling }).
  fit: { loudness: "keep", target: "", ceiling: "", rate: "keep", channels: "keep", refused: null, saidRefusal: false },
  fitDefaults: null,
  measuring: null, // the Measure run: { archive, cancelled }
  pack: {
    workers: [], // { channel, busy }
    queue: [], // rows waiting for a worker
    target: null, // the row a "Replace…" button chose
    job: null, // the encodes' progress in the status region
    encoded: 0,
    asked: 0,
  },
};
