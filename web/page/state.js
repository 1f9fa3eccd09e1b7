// The page's state: everything it shows is drawn from this one object.
// Each archive opened has a new id; an answer for another archive, or for a
// request that a later one replaced, is dropped.
export const state = {
  language: "en", // the frame's: "en" or "ja"
  archive: null, // { id, file, verdict, texts, fileCount, footerSize, rows, listed, lister, decoder }
  nextArchive: 1,
  job: null, // the work shown in the status region: { label, done, total, cancel }
  save: null, // the zip or folder save running: { archive, cancelled }
};
