// Putting music back as tavrel-pack --from does.
import { $, refocus } from "./dom.js";
import { Decoded, Encoded, Matched, Result, Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { Channel } from "./channel.js";
import { activity, say, note } from "./activity.js";
import { drawRow } from "./rows.js";
import { player } from "./player.js";
import { download } from "./saving.js";

// WAV files given back replace the sounds they were saved from, as
// tavrel-pack --from does: encoded when given, in as many workers as the
// browser has cores (at most one a track), and written with the archive's
// other entries on "Save archive".
// Which of the words' explanations a refusal gets.
const encodedKind = {
  [Encoded.notASound]: "notASound", [Encoded.wavRefused]: "wavRefused", [Encoded.tooLong]: "tooLong",
  [Encoded.noMemory]: "noMemory",
};
const matchedKind = { [Matched.none]: "none", [Matched.several]: "several", [Matched.taken]: "taken" };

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

  // A worker with the archive opened for packing, as tavrel-pack reads it.
  spawn(archive) {
    const channel = new Channel(archive.file, false);
    const w = { channel, busy: false };
    w.opened = channel.request({ type: "pack-open", game: archive.file.name });
    w.opened.catch(() => {}); // awaited by each use of the worker
    state.pack.workers.push(w);
    document.body.dataset.encoders = String(Math.max(Number(document.body.dataset.encoders ?? 0), state.pack.workers.length));
    return w;
  },

  // The archive's layout: false, with its reason shown, when tavrel-pack
  // would refuse it; `worker` is one that has it open.
  async open(archive) {
    const w = state.pack.workers.find((x) => !x.channel.failed) ?? this.spawn(archive);
    let msg;
    try {
      msg = await w.opened;
    } catch (error) {
      msg = { ok: false, message: error.message };
    }
    if (!msg.ok && state.archive === archive) say({ line: msg.message.trimEnd(), kind: "archive" });
    return { ...msg, worker: w };
  },

  // The row whose file tavrel leaves in place (the later of two with one
  // name) is the one tavrel-pack replaces: the last one decoded of each key.
  markReplaceable(archive) {
    const last = new Map();
    for (const row of archive.rows) if (row?.decoded === Result.done && row.key !== "") last.set(row.key, row);
    for (const row of last.values()) {
      row.replaceable = true;
      drawRow(row);
    }
  },

  choose(row) {
    state.pack.target = row;
    $("row-wav-input").click();
  },

  // Files dropped or chosen for the whole page: each replaces the entry that
  // tavrel-pack would replace with a file of that name. `before`: what the
  // message region says ahead of the files' refusals.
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
      ({ found } = await opened.worker.channel.request({ type: "match", names: files.map((f) => f.name) }));
    } catch (error) {
      if (state.archive === archive) say(error.message);
      return;
    }
    if (state.archive !== archive) return;
    // The module refuses a second file for one entry as tavrel-pack does.
    const taken = new Map();
    const errors = [];
    files.forEach((file, i) => {
      const row = found[i].result === Matched.found ? archive.rows[found[i].entry] : null;
      if (!row) errors.push({ line: found[i].message, kind: matchedKind[found[i].result] });
      else taken.set(row, file);
    });
    say(...before, ...errors);
    note(...lines(opened.message).map((line) => ({ line, kind: "warning" })));
    for (const [row, file] of taken) this.replace(row, file);
  },

  // Queues `file` to replace `row`; the latest file given for a row wins.
  async replace(row, file) {
    const archive = state.archive;
    const opened = await this.open(archive);
    if (!opened.ok || state.archive !== archive) return;
    if (state.player.row === row) player.reset();
    row.replacement = { file, status: "encoding", line: () => t("encodingFile", file.name), warnings: [] };
    drawRow(row);
    ++state.pack.asked;
    state.pack.queue.push({ row, replacement: row.replacement });
    this.drawProgress();
    this.pump(archive);
  },

  // Hands queued tracks to idle workers, starting one more while there are
  // fewer than cores and than tracks waiting.
  pump(archive) {
    const cores = Math.max(1, navigator.hardwareConcurrency || 1);
    while (state.pack.queue.length > 0) {
      let w = state.pack.workers.find((x) => !x.busy && !x.channel.failed);
      if (!w && state.pack.workers.filter((x) => !x.channel.failed).length < cores) w = this.spawn(archive);
      if (!w) return;
      this.run(archive, w, state.pack.queue.shift());
    }
  },

  async run(archive, w, { row, replacement }) {
    w.busy = true;
    const file = replacement.file;
    let msg = null;
    let failure = null;
    try {
      await w.opened;
      msg = await w.channel.request({ type: "encode", record: row.index, wav: file });
    } catch (error) {
      failure = error;
    }
    w.busy = false;
    if (state.archive !== archive) return;
    ++state.pack.encoded;
    this.drawProgress();
    if (row.replacement === replacement) {
      if (failure) {
        Object.assign(replacement, { status: "failed", line: `${file.name}: ${failure.message}` });
      } else {
        const said = lines(msg.message);
        if (msg.result !== Encoded.ok) {
          // The refusal comes last, after what was said reading the file.
          const line = said.pop();
          Object.assign(replacement, line === undefined
            ? { status: "failed", line: () => t("cannotEncode", file.name) }
            : { status: "failed", line, kind: encodedKind[msg.result] ?? "wavRefused", warnings: said });
        } else {
          const info = await this.soundOf(archive, msg.encoded);
          if (state.archive !== archive || row.replacement !== replacement) return;
          Object.assign(replacement, { status: "replaced", line: () => t("replacedBy", file.name), warnings: said, encoded: msg.encoded, ...info });
        }
      }
      drawRow(row);
      this.drawSaveArchive(archive);
    }
    // A failed worker is left; the next track starts another.
    if (w.channel.failed) state.pack.workers.splice(state.pack.workers.indexOf(w), 1);
    this.pump(archive);
  },

  // The channels, rate and length of an encoded entry, as tavrel decodes it.
  async soundOf(archive, encoded) {
    try {
      const msg = await archive.decoder.request({ type: "decode", want: "wav", given: encoded.slice(0) });
      if (msg.result === Decoded.ok) return { channels: msg.channels, rate: msg.rate, pcmSize: msg.pcmSize };
    } catch {
      // Shown with the entry's own figures.
    }
    return {};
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
    row.replacement = null;
    row.failure = "";
    drawRow(row);
    this.drawSaveArchive(state.archive);
  },

  async save() {
    const archive = state.archive;
    const rows = archive.rows.filter((r) => r?.replacement?.status === "replaced");
    const replacements = rows.map((r) => r.replacement);
    const replaced = new Map(rows.map((r) => [r.index, r.replacement.encoded.slice(0)]));
    // The button is disabled while the archive is written: its focus comes back after.
    const focused = document.activeElement === $("save-archive");
    $("save-archive").disabled = true;
    const job = activity.start(() => t("rebuilding"), 0);
    const name = newArchiveName(archive.file.name);
    let text = "";
    try {
      const opened = await this.open(archive);
      if (!opened.ok) return;
      const msg = await opened.worker.channel.request({ type: "rebuild", replaced });
      if (state.archive !== archive) return;
      if (!msg.ok) say({ line: msg.message.trimEnd(), kind: "archive" });
      else {
        download(msg.blob, name);
        text = () => t("archiveSaved", name);
        for (const r of replacements) r.saved = true;
      }
    } catch (error) {
      if (state.archive === archive) say(() => t("archiveFailed", error.message));
    } finally {
      activity.end(job, text);
      if (state.archive === archive) this.drawSaveArchive(archive);
      if (focused && document.activeElement === document.body) refocus($("save-archive"));
    }
  },
};

// The rebuilt archive's suggested name, never the game archive's own:
// GAME.fl4 gives GAME.new.fl4.
function newArchiveName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${name.slice(0, dot)}.new${name.slice(dot)}` : `${name}.new.fl4`;
}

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
