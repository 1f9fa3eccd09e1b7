// Opening an archive: its walk in a worker, the rows as they come, and the
// table drawn as the reader scrolls.
import { $, nextTask } from "./dom.js";
import { Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { Channel } from "./channel.js";
import { activity, say, note, shown } from "./activity.js";
import { asPrinted, drawRow, makeRow, legendOf, drawLegend } from "./rows.js";
import { player } from "./player.js";
import { pack } from "./pack.js";
import { drawSaveButtons } from "./saving.js";
import { drawFit } from "./fit.js";

function closeArchive() {
  const old = state.archive;
  if (!old) return;
  old.lister.end();
  old.decoder.end();
  pack.reset();
  state.save?.cancel();
  state.save = null;
  if (state.measuring) state.measuring.cancelled = true;
  state.measuring = null;
  if (state.job) activity.end(state.job);
  state.archive = null;
}

// Whether the archive shown may make way for `file`: asked first when that
// drops replacements not yet saved in an archive, or stops a save.
function mayClose(file) {
  const archive = state.archive;
  if (!archive) return true;
  const pending = archive.rows.filter((r) => r?.replacement && r.replacement.status !== "failed" && !r.replacement.saved).length;
  if (pending > 0) return window.confirm(t("discard", pending, file.name));
  return state.save === null || window.confirm(t("stopSave", file.name));
}

// The header's verdict on `file`, from a walk ended as soon as it is known.
function verdictOf(file) {
  return new Promise((resolve) => {
    const probe = new Channel(file, true, (msg) => {
      if (msg.type !== "header") return;
      resolve(msg.verdict);
      probe.end();
    });
    probe.opened.then(() => resolve(Verdict.cannotOpen), () => resolve(Verdict.cannotOpen));
  });
}

const isWav = (file) => /\.wav$/i.test(file.name);

// Files dropped on the page: an archive among them opens (the first one;
// while one is shown, only a file tavrel lists as an archive replaces it),
// the WAV files then replace its tracks, and the rest is named and left.
export async function openDropped(files) {
  const wavs = files.filter(isWav);
  const left = [];
  let archive = null;
  for (const file of files.filter((f) => !isWav(f))) {
    if (!archive && (!state.archive || (await verdictOf(file)) === Verdict.accepted)) archive = file;
    else left.push(file);
  }
  const unused = (files) => (files.length > 0 ? [() => t("notUsed", files.map((f) => f.name).join(", "))] : []);
  if (archive && !mayClose(archive)) {
    // The WAV files were meant for it: they are left too.
    const withIt = wavs.length > 0 ? [() => `\n${t("leftWith", wavs.map((f) => f.name).join(", "))}`] : [];
    say(() => t("notOpened", archive.name), ...unused(left).map((u) => () => `\n${shown(u)}`), ...withIt);
    return;
  }
  if (archive) await openArchive(archive);
  if (wavs.length > 0) pack.addFiles(wavs, unused(left));
  else say(...unused(left));
}

// An archive chosen with the chooser.
export function openChosen(file) {
  if (mayClose(file)) openArchive(file);
  else say(() => t("notOpened", file.name));
}

async function openArchive(file) {
  closeArchive();
  player.reset();
  const archive = {
    id: state.nextArchive++,
    file,
    verdict: null,
    texts: null,
    rows: [],
    drawn: 0,
    wanted: rowsAhead, // rows to draw before the reader scrolls further
    drawing: null,
    listed: false,
    noSaves: null, // once listed, why no zip or folder save can be made (a text); null when they can
  };
  state.archive = archive;
  say("");
  note("");
  $("verdict").textContent = "";
  $("finished").textContent = "";
  $("legend").hidden = true;
  delete document.body.dataset.listed;
  $("entries").tBodies[0].replaceChildren();
  $("entries").hidden = true;
  $("actions").hidden = true;
  $("save-archive").disabled = true;
  drawSaveButtons();
  $("caption").textContent = t("caption", file.name);
  const job = activity.start((n, of) => t("listing", n, of), 0);
  archive.decoder = new Channel(file, false);
  archive.lister = new Channel(file, true, (msg) => listed(archive, msg, job));
  archive.whenListed = list(archive, job);
  return archive.whenListed;
}

// Waits for the walk's end, then draws what follows it.
async function list(archive, job) {
  let saves = null;
  let failure = null;
  try {
    let defaults;
    ({ saves, defaults } = await archive.lister.opened);
    state.fitDefaults ??= defaults;
    drawFit();
  } catch (error) {
    failure = () => t("unreadable", error.message);
    if (state.archive === archive) say(failure);
  }
  if (state.archive !== archive) return;
  activity.end(job);
  archive.listed = true;
  // The saves as the module settled them over every row.
  saves?.forEach((save, i) => Object.assign(archive.rows[i], save));
  archive.noSaves = saves !== null ? null : (failure ?? (() => t("notPlanned")));
  drawSaveButtons();
  for (const row of archive.rows) if (row?.tr) drawRow(row);
  await drawMore(archive);
  if (state.archive !== archive) return;
  if (archive.texts?.finished) $("finished").replaceChildren(asPrinted(archive.texts.finished));
  await pack.markReplaceable(archive);
  if (state.archive !== archive) return;
  drawLegend(archive);
  document.body.dataset.listed = "true";
}

// The lister's answers before its last: the header, then rows in batches.
function listed(archive, msg, job) {
  if (state.archive !== archive) return;
  if (msg.type === "header") {
    Object.assign(archive, { verdict: msg.verdict, texts: msg.texts });
    $("verdict").textContent = msg.line;
    $("verdict").title = t("legend")[legendOf(archive)];
    $("verdict").lang = "ja";
    $("verdict").dataset.verdict = String(msg.verdict);
    job.total = msg.fileCount;
    if (msg.verdict === Verdict.accepted) {
      $("entries").hidden = false;
      $("actions").hidden = false;
    }
  } else {
    for (const item of msg.items) {
      archive.rows[item.index] = { ...item, replacement: null, replaceable: false, failure: "" };
    }
    drawMore(archive);
    activity.step(job, msg.read);
  }
}

// The table holds the rows up to where the reader has scrolled, and some
// more: an archive of many thousands of entries would take the page's
// layout seconds at each batch. More are drawn as the end comes into view,
// a hundred to a task, so that the page answers in between.
const rowsAhead = 500;
const rowsPerTask = 100;

// Draws the rows wanted that have come; archive.drawing is the drawing's
// promise while one runs.
function drawMore(archive) {
  archive.drawing ??= drawRows(archive);
  return archive.drawing;
}

async function drawRows(archive) {
  await null; // goes on once drawMore has kept the promise
  const body = $("entries").tBodies[0];
  while (state.archive === archive && archive.drawn < Math.min(archive.wanted, archive.rows.length)) {
    const rows = document.createDocumentFragment();
    const end = Math.min(archive.rows.length, archive.wanted, archive.drawn + rowsPerTask);
    for (; archive.drawn < end; ++archive.drawn) rows.append(makeRow(archive.rows[archive.drawn]));
    body.append(rows);
    await nextTask();
  }
  archive.drawing = null;
  if (state.archive !== archive) return;
  $("more").hidden = archive.drawn >= archive.rows.length && archive.listed;
  // Seen again if it is still in view once the rows are in.
  moreObserver.unobserve($("more"));
  moreObserver.observe($("more"));
}

const moreObserver = new IntersectionObserver((seen) => {
  const archive = state.archive;
  if (!archive || !seen.some((e) => e.isIntersecting) || archive.drawn >= archive.rows.length) return;
  archive.wanted = Math.max(archive.wanted, archive.drawn + rowsAhead);
  drawMore(archive);
});
moreObserver.observe($("more"));
