// The page: lists an archive as tavrel does, plays its tracks and saves them
// as tavrel's WAV files. The module runs in workers; this thread only shows.
"use strict";

const $ = (id) => document.getElementById(id);
const workerUrl = URL.createObjectURL(
  new Blob([$("worker-source").textContent], { type: "text/javascript" })
);

// The console's texts, as the tool prints them (decoded from code page 932).
const text = {
  cannotOpen: (path) => `ファイル ${path} を開けません.`,
  notFl4: (path) => `ファイル ${path} は FL4.0 アーカイブではありません.`,
  noFiles: () => "アーカイブ内にファイルが見つかりません.",
  badFooter: (size) => `フッタサイズが異常です（${size | 0}bytes）.`,
  files: (path, count) => `${path}：${count | 0} files`,
  cannotDecode: "デコードできません",
  cannotWrite: "書き込めません",
  finished: "終了しました.",
};

const state = {
  file: null,
  rows: [],
  lister: null,
  decoder: null,
  pending: new Map(),
  nextId: 1,
};

function hex8(v) {
  return "0x" + (v >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

function clock(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(1).padStart(4, "0")}`;
}

function say(message) {
  $("message").textContent = message;
}

function soundText(row) {
  const frames = row.channels ? row.pcmSize / 2 / row.channels : 0;
  const length = row.rate ? clock(frames / row.rate) : "–";
  return `${row.channels} ch, ${row.rate} Hz, ${length}`;
}

// --- workers ---------------------------------------------------------------

function startWorker(onmessage) {
  const w = new Worker(workerUrl);
  w.onmessage = onmessage;
  w.onerror = (e) => say(`The decoder stopped: ${e.message || "unknown error"}.`);
  return w;
}

// Answers from the decoder and packer workers, to the request of their id.
function onDecoderMessage(event) {
  const msg = event.data;
  const job = state.pending.get(msg.id);
  if (!job) return;
  state.pending.delete(msg.id);
  if (msg.type === "error") job.reject(new Error(msg.message));
  else job.resolve(msg);
}

// Decodes one row in the decoder worker: "play" gives the samples per
// channel and the waveform's peaks, "wav" the bytes of the WAV file.
function decodeRow(row, want) {
  const id = state.nextId++;
  return new Promise((resolve, reject) => {
    state.pending.set(id, { resolve, reject });
    state.decoder.postMessage({ type: "decode", id, want, offset: row.offset, size: row.size });
  });
}

function stopWorkers() {
  for (const w of [state.lister, state.decoder]) w?.terminate();
  for (const job of state.pending.values()) job.reject(new Error("the archive was closed"));
  state.pending.clear();
  state.lister = state.decoder = null;
}

// --- listing ---------------------------------------------------------------

function openArchive(file) {
  stopWorkers();
  player.stop();
  state.file = file;
  state.rows = [];
  say("");
  $("verdict").textContent = "";
  $("finished").textContent = "";
  delete document.body.dataset.listed;
  delete $("verdict").dataset.verdict;
  $("entries").tBodies[0].replaceChildren();
  $("entries").hidden = true;
  $("actions").hidden = true;
  $("caption").textContent = `Entries of ${file.name}`;
  state.decoder = startWorker(onDecoderMessage);
  state.decoder.postMessage({ type: "open", file, list: false });
  state.lister = startWorker(onListerMessage);
  state.lister.postMessage({ type: "open", file, list: true });
  pack.reset();
}

function onListerMessage(event) {
  const msg = event.data;
  if (msg.type === "header") {
    const path = state.file.name;
    const verdicts = [
      () => text.files(path, msg.fileCount),
      () => text.notFl4(path),
      () => text.noFiles(),
      () => text.badFooter(msg.footerSize),
      () => text.cannotOpen(path),
    ];
    $("verdict").textContent = verdicts[msg.verdict]();
    $("verdict").dataset.verdict = String(msg.verdict);
    if (msg.verdict === 0) {
      $("entries").hidden = false;
      $("actions").hidden = false;
    }
  } else if (msg.type === "rows") {
    const rows = document.createDocumentFragment();
    for (const item of msg.items) {
      if (item.type === "row") rows.append(addRow(item));
      else endRow(item);
    }
    $("entries").tBodies[0].append(rows);
  } else if (msg.type === "done") {
    // The tool's closing line follows a walk, never a refused header.
    if ($("verdict").dataset.verdict === "0") $("finished").textContent = text.finished;
    pack.addReplaceButtons();
    document.body.dataset.listed = "true";
  } else if (msg.type === "error") {
    say(`The archive could not be read: ${msg.message}.`);
  }
}

function cell(tr, className, content) {
  const td = document.createElement("td");
  td.className = className;
  td.textContent = content;
  tr.append(td);
  return td;
}

function button(label, ariaLabel, onclick) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.setAttribute("aria-label", ariaLabel);
  b.onclick = onclick;
  return b;
}

function addRow(msg) {
  const row = { ...msg, decoded: null };
  state.rows[msg.index] = row;
  const tr = document.createElement("tr");
  tr.dataset.index = String(msg.index);
  tr.dataset.output = msg.output;
  cell(tr, "name", msg.name).lang = "ja";
  cell(tr, "num offset", hex8(msg.offset));
  cell(tr, "num size", String(msg.size | 0));
  row.resultCell = cell(tr, "result", "…");
  row.actionsCell = cell(tr, "actions", "");
  row.tr = tr;
  return tr;
}

function endRow(msg) {
  const row = state.rows[msg.index];
  row.decoded = msg.result === 0;
  Object.assign(row, msg);
  row.resultCell.replaceChildren();
  const status = document.createElement("span");
  status.className = "status";
  if (msg.result === 0 && !row.inside) {
    row.decoded = false;
    status.textContent = `${text.cannotWrite} (the name points outside the folder)`;
    status.classList.add("bad");
    row.resultCell.dataset.result = "4";
  } else if (msg.result === 0) {
    status.textContent = soundText(row);
    row.actionsCell.append(
      button("▶ Play", `Play ${row.name}`, () => player.playRow(row)),
      button("Save", `Save ${row.output}`, () => saveRow(row))
    );
  } else if (msg.result === 1) {
    status.textContent = text.cannotDecode;
    status.classList.add("bad");
  } else {
    status.textContent = "Not enough memory to read this entry.";
    status.classList.add("bad");
  }
  row.resultCell.append(status);
  row.resultCell.dataset.result ??= String(msg.result);
}

function rowFailed(row, reason) {
  let note = row.resultCell.querySelector(".save-error");
  if (!note) {
    note = document.createElement("span");
    note.className = "save-error bad warning";
    row.resultCell.append(note);
  }
  note.textContent = reason;
}

// --- saving ----------------------------------------------------------------

function download(blob, name) {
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

async function wavOf(row) {
  if (row.wav) return row.wav;
  const msg = await decodeRow(row, "wav");
  if (msg.result !== 0) throw new Error(text.cannotDecode);
  return msg.wav;
}

async function saveRow(row) {
  try {
    download(new Blob([await wavOf(row)], { type: "audio/wav" }), leafName(row.output));
  } catch (error) {
    rowFailed(row, `Not saved: ${error.message}`);
  }
}

async function saveAllIntoFolder() {
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") say(`No folder: ${error.message}`);
    return;
  }
  let saved = 0;
  for (const row of state.rows.filter((r) => r?.decoded)) {
    try {
      const parts = row.output.split("/");
      let dir = folder;
      for (const part of parts.slice(0, -1)) {
        if (part !== "" && part !== ".") dir = await dir.getDirectoryHandle(part, { create: true });
      }
      const handle = await dir.getFileHandle(parts.at(-1), { create: true });
      const out = await handle.createWritable();
      await out.write(await wavOf(row));
      await out.close();
      ++saved;
    } catch (error) {
      rowFailed(row, `Not saved: ${error.message}`);
    }
  }
  say("");
  $("finished").textContent = `${text.finished} ${saved} WAV files saved.`;
}

// Zip entry names: folders kept, "./" and repeated separators dropped.
function zipName(name) {
  return name.split("/").filter((p) => p !== "" && p !== ".").join("/");
}

async function saveAllAsZip() {
  const chunks = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else chunks.push(chunk);
  });
  // A later entry with the same name replaces the earlier one, as on disk.
  const byName = new Map();
  for (const row of state.rows.filter((r) => r?.decoded)) {
    byName.delete(zipName(row.output));
    byName.set(zipName(row.output), row);
  }
  $("save-zip").disabled = true;
  try {
    for (const [name, row] of byName) {
      try {
        const entry = new fflate.ZipPassThrough(name);
        // Made on Unix, an ordinary file: unzip then takes the UTF-8 name
        // as it is, rather than as a DOS code page.
        entry.os = 3;
        entry.attrs = 0o100644 << 16;
        entry.mtime = Date.now();
        zip.add(entry);
        entry.push(new Uint8Array(await wavOf(row)), true);
      } catch (error) {
        rowFailed(row, `Not saved: ${error.message}`);
      }
    }
    zip.end();
    if (failure) throw failure;
    download(new Blob(chunks, { type: "application/zip" }), zipFileName(state.file.name));
  } catch (error) {
    say(`The zip file could not be made: ${error.message}`);
  } finally {
    $("save-zip").disabled = false;
  }
}

function zipFileName(archiveName) {
  const dot = archiveName.lastIndexOf(".");
  return (dot > 0 ? archiveName.slice(0, dot) : archiveName) + ".zip";
}

// --- player ----------------------------------------------------------------

// Interleaved 16-bit samples straight into the sound's own channel arrays;
// mono and stereo have loops of their own, several times faster.
function toAudioBuffer(context, samples, channels, rate) {
  const frames = Math.floor(samples.length / channels);
  const buffer = context.createBuffer(channels, Math.max(1, frames), rate);
  const scale = 1 / 32768;
  if (channels === 1) {
    const p = buffer.getChannelData(0);
    for (let f = 0; f < frames; ++f) p[f] = samples[f] * scale;
  } else if (channels === 2) {
    const l = buffer.getChannelData(0);
    const r = buffer.getChannelData(1);
    for (let f = 0, i = 0; f < frames; ++f, i += 2) {
      l[f] = samples[i] * scale;
      r[f] = samples[i + 1] * scale;
    }
  } else {
    for (let c = 0; c < channels; ++c) {
      const p = buffer.getChannelData(c);
      for (let f = 0, i = c; f < frames; ++f, i += channels) p[f] = samples[i] * scale;
    }
  }
  return buffer;
}

const player = {
  context: null,
  buffer: null,
  source: null,
  row: null,
  peaks: null,
  startedAt: 0,
  offset: 0,
  playing: false,
  frame: 0,

  async playRow(row) {
    this.stop();
    const clicked = performance.now();
    $("track").textContent = row.name;
    $("player").hidden = false;
    let msg;
    try {
      msg = await decodeRow(row, "play");
    } catch (error) {
      say(`Not played: ${error.message}`);
      return;
    }
    if (msg.result !== 0) {
      say(msg.result === 3 ? `${row.name} cannot be played here: ${msg.channels} channels at ${msg.rate} Hz.` : `${row.name}: ${text.cannotDecode}`);
      return;
    }
    this.context ??= new AudioContext();
    const samples = new Int16Array(msg.wav, 44, (msg.wav.byteLength - 44) >> 1);
    const buffer = toAudioBuffer(this.context, samples, msg.channels, msg.rate);
    row.wav = msg.wav;  // saved without decoding again while it plays
    this.buffer = buffer;
    this.row = row;
    this.peaks = msg.peaks;
    this.offset = 0;
    // Read by the benchmark: from the click to a sound that can start.
    window.tavrelTimings = { clickToPlayableMs: performance.now() - clicked, ...msg.timings };
    document.body.dataset.playable = row.output;
    this.play();
  },

  play() {
    if (!this.buffer) return;
    if (this.offset >= this.buffer.duration) this.offset = 0;
    this.context.resume();
    const source = this.context.createBufferSource();
    source.buffer = this.buffer;
    source.connect(this.context.destination);
    source.onended = () => {
      if (this.source === source && this.playing) {
        this.playing = false;
        this.offset = this.buffer.duration;
        this.show();
      }
    };
    source.start(0, this.offset);
    this.source = source;
    this.startedAt = this.context.currentTime - this.offset;
    this.playing = true;
    this.tick();
  },

  pause() {
    if (!this.playing) return;
    this.offset = this.position();
    this.playing = false;
    this.source.stop();
    this.show();
  },

  stop() {
    if (this.playing) this.source.stop();
    if (this.row) this.row.wav = null;
    this.playing = false;
    this.buffer = null;
    this.row = null;
    this.offset = 0;
    cancelAnimationFrame(this.frame);
  },

  seek(fraction) {
    if (!this.buffer) return;
    const wasPlaying = this.playing;
    if (wasPlaying) this.pause();
    this.offset = fraction * this.buffer.duration;
    if (wasPlaying) this.play();
    else this.show();
  },

  position() {
    if (!this.buffer) return 0;
    const p = this.playing ? this.context.currentTime - this.startedAt : this.offset;
    return Math.min(p, this.buffer.duration);
  },

  tick() {
    this.show();
    if (this.playing) this.frame = requestAnimationFrame(() => this.tick());
  },

  show() {
    const duration = this.buffer?.duration ?? 0;
    const at = this.position();
    $("time").textContent = `${clock(at)} / ${clock(duration)}`;
    $("play-pause").textContent = this.playing ? "❚❚" : "▶";
    $("play-pause").setAttribute("aria-label", this.playing ? "Pause" : "Play");
    if (document.activeElement !== $("seek")) {
      $("seek").value = String(duration ? Math.round((at / duration) * 1000) : 0);
    }
    $("seek").setAttribute("aria-valuetext", `${clock(at)} of ${clock(duration)}`);
    drawWave(this.peaks, duration ? at / duration : 0);
  },
};

function drawWave(peaks, fraction) {
  const canvas = $("wave");
  const width = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio));
  const height = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d");
  const styles = getComputedStyle(document.documentElement);
  g.clearRect(0, 0, width, height);
  if (!peaks) return;
  const columns = peaks.length / 2;
  g.fillStyle = styles.getPropertyValue("--wave");
  for (let x = 0; x < width; ++x) {
    const c = Math.min(columns - 1, Math.floor((x / width) * columns));
    const lo = peaks[2 * c];
    const hi = peaks[2 * c + 1];
    const top = ((1 - hi) / 2) * height;
    g.fillRect(x, top, 1, Math.max(1, ((hi - lo) / 2) * height));
  }
  g.fillStyle = styles.getPropertyValue("--fg");
  g.fillRect(Math.floor(fraction * width), 0, Math.max(1, devicePixelRatio * 2), height);
}

$("play-pause").onclick = () => (player.playing ? player.pause() : player.play());
$("seek").oninput = () => player.seek(Number($("seek").value) / 1000);
$("wave").onclick = (e) => {
  const r = $("wave").getBoundingClientRect();
  player.seek((e.clientX - r.left) / r.width);
};

// --- putting music back ----------------------------------------------------

// WAV files given back replace the sounds they were saved from, as
// tavrel-pack --from does: encoded in the packer worker when given, and
// written with the archive's other entries on "Save archive".
const pack = {
  worker: null,
  opened: null,  // the answer to opening the archive for packing
  replaced: new Map(),  // row index -> { file, encoded }
  target: null,  // the row a "Replace…" button chose

  reset() {
    this.worker?.terminate();
    this.worker = null;
    this.opened = null;
    this.replaced.clear();
    $("save-archive").disabled = true;
  },

  request(msg) {
    if (!this.worker) {
      this.worker = startWorker(onDecoderMessage);
      this.worker.postMessage({ type: "open", file: state.file, list: false });
    }
    const id = state.nextId++;
    return new Promise((resolve, reject) => {
      state.pending.set(id, { resolve, reject });
      this.worker.postMessage({ ...msg, id });
    });
  },

  // The archive's layout, read once as tavrel-pack reads it: false, with
  // its reason shown, when tavrel-pack would refuse it.
  async open() {
    this.opened ??= this.request({ type: "pack-open", game: state.file.name });
    const msg = await this.opened;
    if (!msg.ok) say(msg.message);
    return msg;
  },

  // The row whose file tavrel leaves in place (the later of two with one
  // name) is the one tavrel-pack replaces: the last one decoded of each key.
  addReplaceButtons() {
    const last = new Map();
    for (const row of state.rows) if (row?.decoded) last.set(row.key, row);
    for (const row of last.values()) this.addReplaceButton(row);
  },

  addReplaceButton(row) {
    row.actionsCell.append(
      button("Replace…", `Replace ${row.output} with a WAV file`, () => {
        this.target = row;
        $("row-wav-input").click();
      })
    );
  },

  // Files dropped or chosen for the whole page: each replaces the entry that
  // tavrel-pack would replace with a file of that name.
  async addFiles(files) {
    const opened = await this.open();
    if (!opened.ok) return;
    const { found } = await this.request({ type: "match", names: files.map((f) => f.name) });
    const taken = new Map();
    const messages = opened.message ? [opened.message.trimEnd()] : [];
    files.forEach((file, i) => {
      const row = found[i].result === 0 ? state.rows[found[i].entry] : null;
      if (!row) {
        messages.push(found[i].message);
      } else {
        taken.set(row, file);
      }
    });
    say(messages.join("\n"));
    await Promise.all([...taken].map(([row, file]) => this.replace(row, file)));
  },

  async replace(row, file) {
    const opened = await this.open();
    if (!opened.ok) return;
    this.show(row, `Encoding ${file.name}…`, "");
    let msg;
    try {
      msg = await this.request({ type: "encode", record: row.index, wav: file });
    } catch (error) {
      this.worker?.terminate();
      this.worker = null;
      this.opened = null;
      this.show(row, `${file.name}: ${error.message}`, "bad");
      return;
    }
    const lines = msg.message.split("\n").filter((l) => l !== "");
    if (msg.result !== 0) {
      this.replaced.delete(row.index);
      const why = lines[0] ?? `${file.name}: cannot be encoded`;
      this.show(row, why, "bad");
    } else {
      this.replaced.set(row.index, { file, encoded: msg.encoded });
      this.show(row, `Replaced by ${file.name}`, "replaced", lines);
    }
    $("save-archive").disabled = this.replaced.size === 0;
  },

  show(row, line, kind, warnings = []) {
    let note = row.resultCell.querySelector(".pack-note");
    if (!note) {
      note = document.createElement("span");
      note.className = "pack-note";
      row.resultCell.append(note);
    }
    note.replaceChildren();
    const main = document.createElement("span");
    main.className = kind === "bad" ? "bad warning" : "replaced";
    main.textContent = line;
    note.append(main);
    for (const warning of warnings) {
      const w = document.createElement("span");
      w.className = "warning pack-warning";
      w.textContent = warning;
      note.append(w);
    }
    row.tr.dataset.replaced = kind === "replaced" ? "true" : "false";
  },

  async save() {
    const replaced = new Map([...this.replaced].map(([i, r]) => [i, r.encoded.slice(0)]));
    $("save-archive").disabled = true;
    try {
      const msg = await this.request({ type: "rebuild", replaced });
      if (!msg.ok) say(msg.message);
      else download(msg.blob, state.file.name);
    } catch (error) {
      say(`The archive could not be written: ${error.message}`);
    } finally {
      $("save-archive").disabled = this.replaced.size === 0;
    }
  },
};

$("save-archive").onclick = () => pack.save();
$("wav-input").onchange = () => {
  pack.addFiles([...$("wav-input").files]);
  $("wav-input").value = "";
};
$("row-wav-input").onchange = () => {
  const f = $("row-wav-input").files[0];
  if (f && pack.target) pack.replace(pack.target, f);
  $("row-wav-input").value = "";
};

// --- choosing and dropping -------------------------------------------------

$("archive-input").onchange = () => {
  const f = $("archive-input").files[0];
  if (f) openArchive(f);
  $("archive-input").value = "";
};
$("save-zip").onclick = saveAllAsZip;
if (window.showDirectoryPicker) {
  $("save-folder").hidden = false;
  $("save-folder").onclick = saveAllIntoFolder;
}

document.addEventListener("dragover", (e) => {
  e.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("dragging");
  const files = [...e.dataTransfer.files];
  const wavs = files.filter((f) => /\.wav$/i.test(f.name));
  const archives = files.filter((f) => !/\.wav$/i.test(f.name));
  if (archives.length > 0) openArchive(archives[0]);
  else if (wavs.length > 0) pack.addFiles(wavs);
});
