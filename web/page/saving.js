// Saving: one row's WAV file, or every file into a folder or a zip file.
import { $, GiB, cores, nextTask } from "./dom.js";
import { Decoded } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { activity, percent, say } from "./activity.js";
import { asPrinted, decodeOf, drawRow, saves, soundOf } from "./rows.js";
import { Channel } from "./channel.js";
import { Decoders } from "./decoders.js";

export function download(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function leafName(name) {
  return name.slice(name.lastIndexOf("/") + 1);
}

function rowFailed(row, reason) {
  row.failure = reason;
  drawRow(row);
}

// The WAV file tavrel writes for the row, of its replacement once replaced:
// its pieces. An entry of the archive is decoded in a worker of its own (the
// decoder's is the player's). `progress` sees the decode's { done, total }
// sample bytes.
async function wavOf(archive, row, progress = null) {
  if (state.player.row === row && state.player.wav) return state.player.wav;
  const [decoder, request] = decodeOf(archive, row, "wav");
  const own = decoder === archive.decoder ? new Channel(archive.file, false) : null;
  try {
    const msg = await (own ?? decoder).request({ ...request, progress: progress !== null }, [], progress);
    if (msg.result !== Decoded.ok) throw new Error(archive.texts.cannotDecode);
    return [new Uint8Array(msg.wav, 0, msg.wavSize)];
  } finally {
    own?.end();
  }
}

// Bytes go into a blob a piece at a time.
const piece = 1 << 20;

// Held in memory, a zip is blobs made as it goes: its bytes copied once, and
// no copy of the whole at the end. Small chunks wait to go into one blob
// with others, up to 8 MiB, since joining many thousand small ones takes
// the browser long; a larger one makes blobs of 8 MiB, a task each.
function blobParts() {
  const most = 8 << 20;
  const blobs = [];
  let small = [];
  let held = 0;
  const flush = () => {
    if (small.length > 0) blobs.push(new Blob(small));
    small = [];
    held = 0;
  };
  return {
    async push(chunk) {
      if (chunk.length >= most) {
        flush();
        for (let at = 0; at < chunk.length; at += most) {
          blobs.push(new Blob([chunk.subarray(at, at + most)]));
          await nextTask();
        }
        return;
      }
      if (held + chunk.length > most) {
        flush();
        await nextTask();
      }
      small.push(chunk);
      held += chunk.length;
    },
    blob(type) {
      flush();
      return new Blob(blobs, { type });
    },
  };
}

// The pieces as a blob, made a piece to a task.
async function blobOf(pieces, type) {
  const parts = [];
  for (const bytes of pieces) {
    for (let at = 0; at === 0 || at < bytes.byteLength; at += piece) {
      parts.push(new Blob([bytes.subarray(at, at + piece)]));
      await nextTask();
    }
  }
  return new Blob(parts, { type });
}

// One row's file, with the decode's progress.
export async function saveRow(row) {
  const archive = state.archive;
  const job = activity.start((done, total) => t("decoding", row.name, percent(done, total)), 0);
  try {
    const wav = await wavOf(archive, row, (p) => {
      job.total = p.total;
      activity.step(job, p.done);
    });
    if (state.archive !== archive) return;
    download(await blobOf(wav, "audio/wav"), leafName(row.savePath));
  } catch (error) {
    if (state.archive === archive) rowFailed(row, () => t("notSaved", error.message));
  } finally {
    activity.end(job);
  }
}

// What a zip or folder save holds, [path, row] for each file tavrel leaves:
// the sound of its winner, under the path the module gave it. Null, with
// the reason said, where the saves of every row, which keep each file
// apart, were not settled.
function savedRows(archive) {
  if (archive.noSaves) {
    say(archive.noSaves);
    return null;
  }
  return archive.rows.filter((row) => saves(row) && row.winner === row.index).map((row) => [row.savePath, row]);
}

// The zip and folder buttons wait while a save of the archive shown runs,
// and while it is listed: the saves are settled over every row.
export function drawSaveButtons() {
  const busy = state.save !== null || !state.archive?.listed;
  $("save-zip").disabled = busy;
  if ($("save-folder")) $("save-folder").disabled = busy;
}

// A save of every file: its rows decoded by workers of its own, which
// cancel() and the save's end stop.
function beginSave(archive, label, total, from) {
  const save = { archive, cancelled: false };
  save.decoders = new Decoders(archive.file, Math.min(total, cores()));
  save.cancel = () => {
    save.cancelled = true;
    save.decoders.end();
  };
  state.save = save;
  save.job = activity.start(label, total, save.cancel, from);
  drawSaveButtons();
  return save;
}

function endSave(save, text) {
  save.decoders.end();
  if (state.save === save) state.save = null;
  drawSaveButtons();
  activity.end(save.job, text);
}

// The WAV files of a save's rows, as its workers make them, in order: each
// { row, wav, crc }, or { row, error }.
async function* savedFiles(save, rows) {
  // An entry of the archive goes to the save's workers, a replacement to
  // the worker that keeps it.
  const request = (row) => {
    const [decoder, msg] = decodeOf(save.archive, row, "wav");
    return [decoder === save.archive.decoder ? null : decoder, { ...msg, crc: true }];
  };
  const bytes = (row) => soundOf(row).pcmSize;
  for await (const { row, msg, error } of save.decoders.files(rows.map(([, row]) => row), request, bytes)) {
    if (error) yield { row, error };
    else if (msg.result !== Decoded.ok) yield { row, error: new Error(save.archive.texts.cannotDecode) };
    else yield { row, wav: new Uint8Array(msg.wav, 0, msg.wavSize), crc: msg.crc };
  }
}

export async function saveAllIntoFolder() {
  const archive = state.archive;
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") say(() => t("noFolder", error.message));
    return;
  }
  if (state.archive !== archive) return;
  const rows = savedRows(archive);
  if (!rows) return;
  const save = beginSave(archive, (n, of) => t("folderSaving", n, of), rows.length, $("save-folder"));
  const paths = new Map(rows.map(([path, row]) => [row, path]));
  let saved = 0;
  let done = 0;
  for await (const { row, wav, error } of savedFiles(save, rows)) {
    if (save.cancelled) break;
    try {
      if (error) throw error;
      const parts = paths.get(row).split("/");
      let dir = folder;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const handle = await dir.getFileHandle(parts.at(-1), { create: true });
      const out = await handle.createWritable();
      await out.write(wav);
      await out.close();
      save.decoders.giveBack(wav.buffer);
      ++saved;
    } catch (failure) {
      if (state.archive === archive) rowFailed(row, () => t("notSaved", failure.message));
    }
    activity.step(save.job, ++done);
  }
  if (state.archive !== archive) return;
  endSave(save, save.cancelled ? () => t("cancelled") : () => t("folderSaved", saved));
  if (!save.cancelled) $("finished").replaceChildren(asPrinted(archive.texts.finished), ` ${t("folderSaved", saved)}`);
}

function zipFileName(archiveName) {
  const dot = archiveName.lastIndexOf(".");
  return (dot > 0 ? archiveName.slice(0, dot) : archiveName) + ".zip";
}

// Where the browser lets the page keep files of its own (Firefox does from
// disk too), a zip to download goes into one as it is made. Null where there
// is no such storage or no room for `bytes`.
async function storedFile(bytes) {
  try {
    const root = await navigator.storage.getDirectory();
    const { quota, usage } = await navigator.storage.estimate();
    if (quota - usage < bytes + (64 << 20)) return null;
    await removeStored(1);
    const handle = await root.getFileHandle(`zip-${Date.now()}.tmp`, { create: true });
    return { handle, writable: await handle.createWritable() };
  } catch {
    return null;
  }
}

// Removes the stored zip files of earlier saves but the `keep` latest (a
// download may still be reading the last one).
export async function removeStored(keep) {
  try {
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const name of root.keys()) if (/^zip-\d+\.tmp$/.test(name)) names.push(name);
    names.sort((a, b) => a.length - b.length || (a < b ? -1 : 1));
    for (const name of names.slice(0, Math.max(0, names.length - keep))) await root.removeEntry(name).catch(() => {});
  } catch {
    // No storage of the page's own: nothing kept.
  }
}

// The zip file goes to a file as it is made where the browser lets the page
// write one the user picks, or one of its own storage (memory then holds
// one entry at a time), else into a download once it is whole in memory:
// asked beforehand when that is over 1 GiB.
export async function saveAllAsZip() {
  const archive = state.archive;
  const rows = savedRows(archive);
  if (!rows) return;
  const name = zipFileName(archive.file.name);
  const bytes = rows.reduce((sum, [, row]) => sum + 44 + soundOf(row).pcmSize, 0);
  let out = null;
  let stored = null;
  if (window.showSaveFilePicker) {
    try {
      const handle = await window.showSaveFilePicker({
        suggestedName: name,
        types: [{ description: "Zip", accept: { "application/zip": [".zip"] } }],
      });
      out = await handle.createWritable();
    } catch (error) {
      if (error.name !== "AbortError") say(() => t("zipFailed", error.message));
      return;
    }
  } else {
    stored = await storedFile(bytes);
    out = stored?.writable ?? null;
    if (!out && bytes > GiB && !window.confirm(t("zipMemory", (bytes / GiB).toFixed(1)))) return;
  }
  if (state.archive !== archive) {
    await out?.abort();
    return;
  }
  const save = beginSave(archive, (n, of) => t("zipping", n, of), rows.length, $("save-zip"));
  const parts = blobParts();
  // The zip's chunks as fflate makes them, written in their order.
  let failure = null;
  const chunks = [];
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else chunks.push(chunk);
  });
  const write = async () => {
    for (const chunk of chunks.splice(0)) await (out ? out.write(chunk) : parts.push(chunk));
    if (failure) throw failure;
  };
  const paths = new Map(rows.map(([path, row]) => [row, path]));
  let done = 0;
  let saved = 0;
  try {
    for await (const { row, wav, crc, error } of savedFiles(save, rows)) {
      if (save.cancelled) break;
      try {
        if (error) throw error;
        // The bytes and their CRC as the worker made them: fflate puts its
        // headers around them. Made on Unix, an ordinary file: unzip then
        // takes the UTF-8 name as it is, rather than as a DOS code page.
        const file = {
          filename: paths.get(row), size: wav.length, crc, compression: 0, flag: 0,
          os: 3, attrs: 0o100644 << 16, mtime: Date.now(),
        };
        zip.add(file);
        file.ondata(null, wav, true);
        await write();
        // Written to the file: its buffer makes another (a zip in memory
        // keeps the bytes until they go into a blob).
        if (out) save.decoders.giveBack(wav.buffer);
        ++saved;
      } catch (error) {
        if (state.archive !== archive) break;
        if (out && failure === null && !(error instanceof Error && error.message === archive.texts.cannotDecode)) throw error;
        rowFailed(row, () => t("notSaved", error.message));
      }
      activity.step(save.job, ++done);
    }
    if (save.cancelled || state.archive !== archive) {
      await out?.abort();
      endSave(save, () => t("cancelled"));
      return;
    }
    zip.end();
    await write();
    if (out) await out.close();
    if (stored) download(await stored.handle.getFile(), name);
    else if (!out) download(parts.blob("application/zip"), name);
    endSave(save, () => t("zipSaved", saved, name));
  } catch (error) {
    await out?.abort().catch(() => {});
    endSave(save, "");
    if (state.archive === archive) say(() => t("zipFailed", error.message));
  }
}
