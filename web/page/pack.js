// Putting music back as tavrel-pack --from does: the session in the worker
// that listed the archive decides (which entry a file replaces, the jobs, the
// archive's pieces); encoders keep the entries they make until it is saved.
import { $, cores, refocus } from "./dom.js";
import { Piece, Putback, Result, Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { Channel } from "./channel.js";
import { activity, say, note } from "./activity.js";
import { drawRow } from "./rows.js";
import { player } from "./player.js";
import { download } from "./saving.js";
import { giveFit } from "./fit.js";

// WAV files given back replace the sounds they were saved from, as
// tavrel-pack --from does: encoded when given, in as many workers as the
// browser has cores (at most one a track), and written with the archive's
// other entries on "Save archive".
// Which of the words' explanations a refusal gets: of a file given for the
// page (`take`), or for one row (`takeFor`).
const takeKind = {
  [Putback.noEntry]: "none", [Putback.severalEntries]: "several", [Putback.entryTaken]: "taken",
  [Putback.noMemory]: "noMemory",
};
const takeForKind = { [Putback.noEntry]: "notASound", [Putback.noMemory]: "noMemory" };
const encodedKind = {
  [Putback.wavRefused]: "wavRefused", [Putback.tooLong]: "tooLong", [Putback.noMemory]: "noMemory",
};

// tavrel-pack's message, one line each.
const lines = (message) => message.split("\n").filter((l) => l !== "");

export const pack = {
  reset() {
    for (const w of state.pack.workers) w.channel.end();
    state.pack.workers = [];
    state.pack.queue = [];
    state.pack.target = null;
    state.pack.job = null;
    state.pack.encoded = state.pack.asked = 0;
  },

  // An encoder: a worker with the module and no archive.
  spawn() {
    const channel = new Channel(null, false);
    const w = { channel, busy: false };
    state.pack.workers.push(w);
    document.body.dataset.encoders = String(Math.max(Number(document.body.dataset.encoders ?? 0), state.pack.workers.length));
    return w;
  },

  // The archive's session, opened once in the worker that listed it: its
  // answer says whether tavrel-pack rebuilds the archive, its warnings and
  // the records a file given for one replaces.
  // The fit's choices go to it as it opens.
  session(archive) {
    archive.session ??= archive.lister
      .request({ type: "session-open", game: archive.file.name })
      .then(async (msg) => {
        if (msg.ok) archive.fitTaken = await giveFit(archive);
        return msg;
      })
      .catch((error) => ({ ok: false, message: error.message, replaceable: [] }));
    return archive.session;
  },

  // The session, its refusal said when tavrel-pack would not rebuild it;
  // while the fit's choices are refused, no file is taken for encoding (the
  // refusal is said again), and the tracks encoded stay as they are.
  async open(archive, taking = true) {
    const msg = await this.session(archive);
    if (!msg.ok && state.archive === archive) say({ line: msg.message.trimEnd(), kind: "archive" });
    if (msg.ok && taking && !archive.fitTaken) {
      archive.fitTaken = await giveFit(archive);
      if (!archive.fitTaken) return { ...msg, ok: false };
    }
    return msg;
  },

  // The choices changed: the session takes them, and every track replaced
  // is taken and encoded again with them.
  async refit() {
    const archive = state.archive;
    if (!archive?.session) return; // given as the session opens
    const msg = await archive.session;
    if (!msg.ok || state.archive !== archive) return;
    archive.fitTaken = await giveFit(archive);
    if (!archive.fitTaken || state.archive !== archive) return;
    for (const row of archive.rows) if (row?.replacement) this.replace(row, row.replacement.file);
  },

  // The rows a "Replace…" button is for, as the session says.
  async markReplaceable(archive) {
    const { replaceable } = await this.session(archive);
    if (state.archive !== archive) return;
    for (const index of replaceable) {
      const row = archive.rows[index];
      if (!row) continue;
      row.replaceable = true;
      drawRow(row);
    }
  },

  choose(row) {
    state.pack.target = row;
    $("row-wav-input").click();
  },

  // Files dropped or chosen for the whole page: each replaces the entry that
  // tavrel-pack would replace with a file of that name, all of them taken
  // before any is encoded. `before`: what the message region says ahead of
  // the files' refusals.
  async addFiles(files, before = []) {
    const archive = state.archive;
    const names = files.map((f) => f.name).join(", ");
    if (archive) await archive.whenListed;
    if (state.archive !== archive) return;
    if (archive?.verdict !== Verdict.accepted) {
      say(...before, () => t("replaceFirst", names));
      return;
    }
    const opened = await this.open(archive);
    if (!opened.ok || state.archive !== archive) return;
    let found;
    try {
      ({ found } = await archive.lister.request({ type: "take", names: files.map((f) => f.name) }));
    } catch (error) {
      if (state.archive === archive) say(error.message);
      return;
    }
    if (state.archive !== archive) return;
    const errors = [];
    const taken = [];
    files.forEach((file, i) => {
      const f = found[i];
      if (f.result === Putback.done) taken.push([archive.rows[f.record], file, f]);
      else errors.push({ line: f.message, kind: takeKind[f.result] ?? "none" });
    });
    say(...before, ...errors);
    note(...lines(opened.message).map((line) => ({ line, kind: "warning" })));
    for (const [row, file, take] of taken) this.queue(archive, row, file, take);
  },

  // `file` for `row`, whatever its name (its "Replace…" button).
  async replace(row, file) {
    const archive = state.archive;
    const opened = await this.open(archive);
    if (!opened.ok || state.archive !== archive) return;
    let take;
    try {
      take = await archive.lister.request({ type: "take-for", record: row.index, name: file.name });
    } catch (error) {
      if (state.archive === archive) say(error.message);
      return;
    }
    if (state.archive !== archive) return;
    if (take.result !== Putback.done) {
      say({ line: take.message, kind: takeForKind[take.result] ?? "notASound" });
      return;
    }
    this.queue(archive, row, file, take);
  },

  // Queues `file`, taken for `row`, to be encoded; the latest file given for
  // a row wins, and the entry of an earlier one is freed.
  queue(archive, row, file, take) {
    if (state.player.row === row) player.reset();
    this.drop(row.replacement);
    // The entry it replaces, as the game's bytes: measured where it is encoded.
    const original = take.originalSize > 0 ? archive.file.slice(take.originalAt, take.originalAt + take.originalSize) : null;
    row.replacement = {
      file, status: "encoding", line: () => t("encodingFile", file.name), warnings: [], ticket: take.ticket, job: take.job,
      original,
    };
    row.failure = "";
    drawRow(row);
    ++state.pack.asked;
    state.pack.queue.push({ row, replacement: row.replacement });
    this.drawProgress();
    this.pump(archive);
  },

  // A replacement given up: its entry, when a worker keeps one, is freed.
  drop(replacement) {
    if (!replacement?.entry) return;
    replacement.worker.channel.request({ type: "entry-free", entry: replacement.entry }).catch(() => {});
    replacement.entry = 0;
  },

  // Hands queued tracks to idle workers, starting one more while there are
  // fewer than cores and than tracks waiting.
  pump(archive) {
    while (state.pack.queue.length > 0) {
      let w = state.pack.workers.find((x) => !x.busy && !x.channel.failed);
      if (!w && state.pack.workers.filter((x) => !x.channel.failed).length < cores()) w = this.spawn();
      if (!w) return;
      this.run(archive, w, state.pack.queue.shift());
    }
  },

  async run(archive, w, { row, replacement }) {
    w.busy = true;
    const file = replacement.file;
    const current = () => state.archive === archive && row.replacement === replacement;
    let msg = null;
    let failure = null;
    try {
      msg = await w.channel.request({ type: "encode", job: replacement.job, wav: file, original: replacement.original });
      // The session takes the entry for this take, unless a later take came.
      if (msg.result === Putback.done && current()) {
        const kept = await archive.lister.request({ type: "kept", record: row.index, ticket: replacement.ticket, size: msg.size });
        msg.stale = kept.result !== Putback.done;
      }
    } catch (error) {
      failure = error;
    }
    w.busy = false;
    const used = !failure && msg.result === Putback.done && !msg.stale && current();
    // An entry made for a file given up meanwhile is freed.
    if (!used) this.drop({ worker: w, entry: msg?.entry });
    if (state.archive !== archive) return;
    ++state.pack.encoded;
    this.drawProgress();
    if (current()) {
      if (failure) {
        Object.assign(replacement, { status: "failed", line: `${file.name}: ${failure.message}` });
      } else {
        const said = lines(msg.message);
        if (msg.result !== Putback.done) {
          // The refusal comes last, after what was said reading the file.
          const line = said.pop();
          Object.assign(replacement, line === undefined
            ? { status: "failed", line: () => t("cannotEncode", file.name) }
            : { status: "failed", line, kind: encodedKind[msg.result] ?? "wavRefused", warnings: said });
        } else {
          Object.assign(replacement, {
            status: "replaced", line: () => t("replacedBy", file.name), warnings: said, worker: w,
            entry: msg.entry, channels: msg.channels, rate: msg.rate, pcmSize: msg.pcmSize,
            loudnessOriginal: msg.loudnessOriginal, loudness: msg.loudness,
          });
        }
      }
      drawRow(row);
      this.drawSaveArchive(archive);
    }
    // A failed worker is left; the next track starts another.
    if (w.channel.failed) state.pack.workers.splice(state.pack.workers.indexOf(w), 1);
    this.pump(archive);
  },

  drawProgress() {
    if (state.pack.encoded >= state.pack.asked) {
      if (state.pack.job) activity.end(state.pack.job);
      state.pack.job = null;
      state.pack.encoded = state.pack.asked = 0;
      return;
    }
    if (!state.pack.job || state.job !== state.pack.job) state.pack.job = activity.start((n, of) => t("encoding", n, of), state.pack.asked);
    state.pack.job.total = state.pack.asked;
    activity.step(state.pack.job, state.pack.encoded);
  },

  drawSaveArchive(archive) {
    $("save-archive").disabled = !archive.rows.some((r) => r?.replacement?.status === "replaced");
  },

  // Also while the row's file is being encoded: one still waiting for a
  // worker is not encoded at all, and a running one's answer is dropped.
  putBack(row) {
    if (state.player.row === row) player.reset();
    const waiting = state.pack.queue.findIndex((q) => q.replacement === row.replacement);
    if (waiting >= 0) {
      state.pack.queue.splice(waiting, 1);
      --state.pack.asked;
      this.drawProgress();
    }
    this.drop(row.replacement);
    state.archive.lister.request({ type: "put-back", record: row.index }).catch(() => {});
    row.replacement = null;
    row.failure = "";
    drawRow(row);
    this.drawSaveArchive(state.archive);
  },

  // The archive tavrel-pack writes: the session's pieces put together into
  // one Blob, the game's ranges as slices of its file (not read here) and
  // each entry as its worker hands it over, once.
  async save() {
    const archive = state.archive;
    const rows = archive.rows.filter((r) => r?.replacement?.status === "replaced");
    const replacements = new Map(rows.map((r) => [r.index, r.replacement]));
    // The button is disabled while the archive is written: its focus comes back after.
    const focused = document.activeElement === $("save-archive");
    $("save-archive").disabled = true;
    const job = activity.start(() => t("rebuilding"), 0);
    const name = newArchiveName(archive.file.name);
    let text = "";
    try {
      const opened = await this.open(archive, false);
      if (!opened.ok) return;
      const msg = await archive.lister.request({ type: "write" });
      if (state.archive !== archive) return;
      if (msg.result !== Putback.done) {
        say({ line: msg.message.trimEnd(), kind: "archive" });
        return;
      }
      const parts = await Promise.all(msg.pieces.map((p) => {
        if (p.kind === Piece.bytes) return new Uint8Array(msg.bytes, p.at, p.size);
        if (p.kind === Piece.range) return archive.file.slice(p.at, p.at + p.size);
        return entryOf(replacements.get(p.at), p.size);
      }));
      if (state.archive !== archive) return;
      download(new Blob(parts, { type: "application/octet-stream" }), name);
      text = () => t("archiveSaved", name);
      for (const r of replacements.values()) r.saved = true;
    } catch (error) {
      if (state.archive === archive) say(() => t("archiveFailed", error.message));
    } finally {
      activity.end(job, text);
      if (state.archive === archive) this.drawSaveArchive(archive);
      if (focused && document.activeElement === document.body) refocus($("save-archive"));
    }
  },
};

// A kept entry's bytes from the worker that keeps them, of the size the
// session wrote into the directory.
async function entryOf(replacement, size) {
  if (!replacement?.entry) throw new Error(t("outOfMemory"));
  const { blob } = await replacement.worker.channel.request({ type: "entry-blob", entry: replacement.entry });
  if (blob.size !== size) throw new Error(t("outOfMemory"));
  return blob;
}

// The rebuilt archive's suggested name, never the game archive's own:
// GAME.fl4 gives GAME.new.fl4.
function newArchiveName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}.new${name.slice(dot)}` : `${name}.new.fl4`;
}

// The loudness of every row that holds a sound, measured in workers of
// their own (as many as cores, at most one a row), each with the archive
// open; Cancel stops it.
export async function measureRows() {
  const archive = state.archive;
  if (!archive?.listed || state.measuring) return;
  const rows = archive.rows.filter((r) => r?.decoded === Result.done);
  const run = { archive, cancelled: false };
  state.measuring = run;
  $("measure").disabled = true;
  const job = activity.start((n, of) => t("measuring", n, of), rows.length, () => (run.cancelled = true), $("measure"));
  const channels = Array.from({ length: Math.max(1, Math.min(cores(), rows.length)) }, () => new Channel(archive.file, false));
  const going = () => !run.cancelled && state.archive === archive;
  let next = 0;
  let done = 0;
  let text = "";
  try {
    await Promise.all(channels.map(async (channel) => {
      await channel.opened;
      while (going() && next < rows.length) {
        const row = rows[next++];
        const msg = await channel.request({ type: "measure", offset: row.offset, size: row.size });
        if (!going()) return;
        row.loudness = msg.result === Putback.done ? msg.loudness : "";
        drawRow(row);
        activity.step(job, ++done);
      }
    }));
    text = run.cancelled ? () => t("cancelled") : () => t("measured", done);
  } catch (error) {
    if (state.archive === archive) say(() => t("notPlayed", error.message));
  } finally {
    for (const channel of channels) channel.end();
    if (state.measuring === run) state.measuring = null;
    activity.end(job, text);
    $("measure").disabled = false;
  }
}

$("measure").onclick = () => measureRows();
$("save-archive").onclick = () => pack.save();
$("wav-input").onchange = () => {
  pack.addFiles([...$("wav-input").files]);
  $("wav-input").value = "";
};
$("row-wav-input").onchange = () => {
  const f = $("row-wav-input").files[0];
  if (f && state.pack.target) pack.replace(state.pack.target, f);
  $("row-wav-input").value = "";
};
