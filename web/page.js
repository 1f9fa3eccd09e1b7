// The page: lists an archive as tavrel does, plays its tracks and saves them
// as tavrel's WAV files, and puts WAV files back as tavrel-pack does. The
// module runs in workers; this thread keeps the page's state and draws it.
"use strict";

/*@shared*/

const $ = (id) => document.getElementById(id);
const workerUrl = URL.createObjectURL(
  new Blob([$("worker-source").textContent], { type: "text/javascript" })
);
const GiB = 2 ** 30;

// --- the frame's words ------------------------------------------------------

// The frame in English and Japanese; the console's own texts (from the
// module) stay as tavrel prints them, explained in the frame's language.
const words = {
  en: {
    switchTo: "日本語", switchLabel: "表示を日本語にする",
    intro: "Lists the music of an FL4.0 sound archive, plays it and saves it as WAV files, on this computer: nothing is sent anywhere.",
    choose: "Choose an archive…", drop: "or drop it on the page", cancel: "Cancel",
    actions: "Actions", player: "Player",
    saveFolder: "Save all into a folder…", saveZip: "Save all as zip",
    replaceTracks: "Replace tracks with WAV files…", saveArchive: "Save archive",
    name: "Name", offset: "Offset", size: "Size", result: "Result", actionsHead: "Actions",
    caption: (file) => `Entries of ${file}`,
    play: "▶ Play", pause: "❚❚ Pause", save: "Save", replace: "Replace…", putBack: "Put back",
    playLabel: (n) => `Play ${n}`, pauseLabel: (n) => `Pause ${n}`, saveLabel: (n) => `Save ${n}`,
    replaceLabel: (n) => `Replace ${n} with a WAV file`, putBackLabel: (n) => `Put back the original ${n}`,
    playButton: "Play", pauseButton: "Pause", position: "Position",
    positionText: (at, of) => `${at} of ${of}`,
    sound: (ch, rate, length) => `${ch} ch, ${rate} Hz, ${length}`,
    noMemory: "Not enough memory to read this entry.",
    tooLong: "a part of its name is longer than 255 bytes, which no common file system takes: left out of saves",
    outside: "the name points outside the folder",
    leavesFolder: "on Windows this name leads outside the folder (.., a drive or a network path): left out of saves",
    deviceName: "on Windows this name is a device (CON, NUL, COM1…), not a file: left out of saves",
    renamed: (path) => `saved as ${path}: Windows refuses this name, or another file of the save has it`,
    superseded: "a later entry writes the same file: left out of saves",
    listing: (n, of) => `Listing: ${n} of ${of} entries`,
    decoding: (n, percent) => (percent === null ? `Decoding ${n}…` : `Decoding ${n}: ${percent}%`),
    zipping: (n, of) => `Making the zip file: ${n} of ${of} files`,
    folderSaving: (n, of) => `Saving into the folder: ${n} of ${of} files`,
    encoding: (n, of) => `Encoding: ${n} of ${of} tracks`,
    rebuilding: "Writing the archive…",
    cancelled: "Cancelled.",
    zipSaved: (n, name) => `${n} WAV files saved in ${name}.`,
    folderSaved: (n) => `${n} WAV files saved.`,
    archiveSaved: (name) => `The archive was saved as ${name}.`,
    zipMemory: (gib) => `This zip file holds ${gib} GiB, which this browser keeps in memory until it is saved. Make it?`,
    notPlayable: (n, ch, rate) => `${n} cannot be played here: ${ch} channels at ${rate} Hz.`,
    notPlayed: (why) => `Not played: ${why}`,
    notSaved: (why) => `Not saved: ${why}`,
    noFolder: (why) => `No folder: ${why}`,
    zipFailed: (why) => `The zip file could not be made: ${why}`,
    archiveFailed: (why) => `The archive could not be written: ${why}`,
    unreadable: (why) => `The archive could not be read: ${why}.`,
    workerFailed: (why) => `the page's worker stopped (${why})`,
    encodingFile: (f) => `Encoding ${f}…`,
    replacedBy: (f) => `Replaced by ${f}`,
    cannotEncode: (f) => `${f}: cannot be encoded`,
    legend: {
      files: "tavrel's first line: the archive and how many entries its header lists.",
      cannotDecode: "tavrel cannot decode this entry: it is no sound tavrel knows, or it is damaged.",
      cannotWrite: "tavrel decodes this entry but cannot write its WAV file under this name.",
      finished: "tavrel's last line: every entry was read.",
      notFl4: "The file is not an FL4.0 archive.",
      noFiles: "The archive's header lists no entries.",
      badFooter: "The archive's footer size is not the one an FL4.0 archive has.",
      cannotOpen: "The file cannot be read.",
    },
  },
  ja: {
    switchTo: "English", switchLabel: "Show the page in English",
    intro: "FL4.0 サウンドアーカイブの曲を一覧し、再生し、WAV ファイルとして保存します。すべてこのコンピューターの中で行い、何も送信しません。",
    choose: "アーカイブを選ぶ…", drop: "またはページにドロップ", cancel: "中止",
    actions: "操作", player: "プレーヤー",
    saveFolder: "すべてフォルダーに保存…", saveZip: "すべて zip で保存",
    replaceTracks: "曲を WAV ファイルで差し替える…", saveArchive: "アーカイブを保存",
    name: "名前", offset: "オフセット", size: "サイズ", result: "結果", actionsHead: "操作",
    caption: (file) => `${file} のエントリー`,
    play: "▶ 再生", pause: "❚❚ 一時停止", save: "保存", replace: "差し替え…", putBack: "元に戻す",
    playLabel: (n) => `${n} を再生`, pauseLabel: (n) => `${n} を一時停止`, saveLabel: (n) => `${n} を保存`,
    replaceLabel: (n) => `${n} を WAV ファイルで差し替え`, putBackLabel: (n) => `${n} を元に戻す`,
    playButton: "再生", pauseButton: "一時停止", position: "再生位置",
    positionText: (at, of) => `${of} 中 ${at}`,
    sound: (ch, rate, length) => `${ch} ch、${rate} Hz、${length}`,
    noMemory: "メモリーが足りず、このエントリーを読めません。",
    tooLong: "名前の一部が 255 バイトを超え、一般的なファイルシステムでは作れません。保存から除きます",
    outside: "名前がフォルダーの外を指しています",
    leavesFolder: "Windows ではこの名前はフォルダーの外（..、ドライブ、ネットワークパス）を指します。保存から除きます",
    deviceName: "Windows ではこの名前はデバイス（CON、NUL、COM1 など）でファイルになりません。保存から除きます",
    renamed: (path) => `${path} として保存します。Windows が受け付けない名前か、保存の中でほかのファイルと重なる名前です`,
    superseded: "後のエントリーが同じファイルに書き込みます。保存から除きます",
    listing: (n, of) => `一覧中: ${of} 件中 ${n} 件`,
    decoding: (n, percent) => (percent === null ? `${n} をデコード中…` : `${n} をデコード中: ${percent}%`),
    zipping: (n, of) => `zip ファイルを作成中: ${of} 件中 ${n} 件`,
    folderSaving: (n, of) => `フォルダーに保存中: ${of} 件中 ${n} 件`,
    encoding: (n, of) => `エンコード中: ${of} 曲中 ${n} 曲`,
    rebuilding: "アーカイブを書き出し中…",
    cancelled: "中止しました。",
    zipSaved: (n, name) => `${n} 個の WAV ファイルを ${name} に保存しました。`,
    folderSaved: (n) => `${n} 個の WAV ファイルを保存しました。`,
    archiveSaved: (name) => `アーカイブを ${name} として保存しました。`,
    zipMemory: (gib) => `この zip ファイルは ${gib} GiB あり、保存するまでブラウザーのメモリーに置かれます。作成しますか?`,
    notPlayable: (n, ch, rate) => `${n} はここでは再生できません: ${ch} チャンネル、${rate} Hz。`,
    notPlayed: (why) => `再生できません: ${why}`,
    notSaved: (why) => `保存できません: ${why}`,
    noFolder: (why) => `フォルダーがありません: ${why}`,
    zipFailed: (why) => `zip ファイルを作れません: ${why}`,
    archiveFailed: (why) => `アーカイブを書き出せません: ${why}`,
    unreadable: (why) => `アーカイブを読めません: ${why}。`,
    workerFailed: (why) => `ページのワーカーが止まりました（${why}）`,
    encodingFile: (f) => `${f} をエンコード中…`,
    replacedBy: (f) => `${f} で差し替え`,
    cannotEncode: (f) => `${f}: エンコードできません`,
    legend: {
      files: "tavrel の最初の行: アーカイブと、ヘッダーにあるエントリーの数。",
      cannotDecode: "tavrel はこのエントリーをデコードできません。tavrel の知らない音か、壊れています。",
      cannotWrite: "tavrel はこのエントリーをデコードできますが、この名前の WAV ファイルを書けません。",
      finished: "tavrel の最後の行: すべてのエントリーを読みました。",
      notFl4: "このファイルは FL4.0 アーカイブではありません。",
      noFiles: "アーカイブのヘッダーにエントリーがありません。",
      badFooter: "フッターの大きさが FL4.0 アーカイブのものではありません。",
      cannotOpen: "このファイルを読めません。",
    },
  },
};

function preferredLanguage() {
  try {
    const saved = localStorage.getItem("tavrel.language");
    if (saved in words) return saved;
  } catch {
    // No storage (a private window, a file:// page in some browsers).
  }
  const order = (navigator.languages ?? [navigator.language]).map((l) => String(l).toLowerCase());
  const ja = order.findIndex((l) => l.startsWith("ja"));
  const en = order.findIndex((l) => l.startsWith("en"));
  return ja >= 0 && (en < 0 || ja < en) ? "ja" : "en";
}

let language = preferredLanguage();
const t = (key, ...args) => {
  const w = words[language][key];
  return typeof w === "function" ? w(...args) : w;
};

// --- the page's state ---------------------------------------------------------

// Everything the page shows is drawn from this: the archive and its rows,
// the player, the encodes and the save in progress. Each archive opened has
// a new id; an answer for another archive, or for a request that a later one
// replaced, is dropped.
const state = {
  archive: null, // { id, file, verdict, texts, fileCount, footerSize, rows, listed, lister, decoder }
  nextArchive: 1,
  job: null, // the work shown in the status region: { label, done, total, cancel }
  save: null, // the zip or folder save running: { archive, cancelled }
};

// --- workers ------------------------------------------------------------------

// One worker and its requests: each answer goes to the request of its id;
// when the worker fails, every request still waiting is rejected.
class Channel {
  // `update` sees the answers before the last: the walk's header and rows, a
  // decode's progress.
  constructor(file, list, update = null) {
    this.worker = new Worker(workerUrl);
    this.pending = new Map();
    this.nextId = 1;
    this.failed = null;
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(new Error(t("workerFailed", event.message || "unknown error")));
    };
    this.opened = this.request({ type: "open", file, list }, [], update);
  }

  request(msg, transfer = [], update = null) {
    if (this.failed) return Promise.reject(this.failed);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, update });
      this.worker.postMessage({ ...msg, id }, transfer);
    });
  }

  answer(msg) {
    const job = this.pending.get(msg.id);
    if (!job) return;
    if (msg.type === "header" || msg.type === "rows" || msg.type === "progress") {
      job.update?.(msg);
      return;
    }
    this.pending.delete(msg.id);
    if (msg.type === "error") job.reject(new Error(msg.message));
    else job.resolve(msg);
  }

  fail(error) {
    this.failed ??= error;
    this.worker.terminate();
    for (const job of this.pending.values()) job.reject(this.failed);
    this.pending.clear();
  }

  end() {
    this.fail(new Error("the archive was closed"));
  }
}

// --- the status region: progress, and a way to cancel ---------------------------

// One piece of work at a time is shown; the text a screen reader reads
// changes at most once a second, the bar as often as the work moves.
const activity = {
  spoken: 0,

  start(label, total, cancel = null) {
    const job = { label, done: 0, total, cancel };
    state.job = job;
    this.spoken = 0;
    this.draw(true);
    return job;
  },

  step(job, done) {
    job.done = done;
    if (state.job === job) this.draw(false);
  },

  end(job, text = "") {
    if (state.job !== job) return;
    state.job = null;
    $("progress").hidden = true;
    $("cancel").hidden = true;
    $("status-text").textContent = text;
  },

  draw(now) {
    const job = state.job;
    const p = $("progress");
    p.hidden = false;
    if (job.total > 0) {
      p.max = job.total;
      p.value = job.done;
    } else {
      p.removeAttribute("value");
    }
    p.setAttribute("aria-label", job.label(job.done, job.total));
    $("cancel").hidden = job.cancel === null;
    if (now || performance.now() - this.spoken > 1000 || job.done === job.total) {
      this.spoken = performance.now();
      $("status-text").textContent = job.label(job.done, job.total);
    }
  },
};

$("cancel").onclick = () => state.job?.cancel?.();

function say(message) {
  $("message").textContent = message;
}

function note(text) {
  $("notes").textContent = text;
}

// --- rows ---------------------------------------------------------------------

function hex8(v) {
  return "0x" + (v >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

function clock(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(1).padStart(4, "0")}`;
}

// The sound a row stands for now: the replacement's once it is encoded.
function soundOf(row) {
  return row.replacement?.status === "replaced" ? row.replacement : row;
}

function soundText(sound) {
  const frames = sound.channels ? sound.pcmSize / 2 / sound.channels : 0;
  const length = sound.rate ? clock(frames / sound.rate) : "–";
  return t("sound", sound.channels, sound.rate, length);
}

// What tavrel does with the row's entry, as the module says: decodes it and
// writes its file, cannot decode it, decodes it but cannot write the file,
// or (out of memory) leaves its line open.
function ending(row) {
  return row.ending;
}

// Saved into a zip file or a folder: written by tavrel, and by tavrel.exe.
function saves(row) {
  return ending(row) === "done" && row.portable === Portable.saves;
}

function why(row) {
  if (!row.inside) return t("outside");
  if (row.save === Result.renamed) return t("renamed", row.savePath);
  if (row.save === Result.superseded) return t("superseded");
  return {
    [Portable.componentTooLong]: t("tooLong"),
    [Portable.leavesFolder]: t("leavesFolder"),
    [Portable.deviceName]: t("deviceName"),
  }[row.portable] ?? "";
}

function span(className, text) {
  const s = document.createElement("span");
  s.className = className;
  s.textContent = text;
  return s;
}

function consoleText(text, explanation) {
  const s = span("status bad console", text);
  s.title = explanation;
  s.lang = "ja";
  return s;
}

function button(label, ariaLabel, onclick, className = "") {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.className = className;
  b.setAttribute("aria-label", ariaLabel);
  b.onclick = onclick;
  return b;
}

function makeRow(row) {
  const tr = document.createElement("tr");
  tr.dataset.index = String(row.index);
  tr.dataset.output = row.output;
  const cell = (className, content) => {
    const td = document.createElement("td");
    td.className = className;
    td.textContent = content;
    tr.append(td);
    return td;
  };
  cell("name", row.name).lang = "ja";
  cell("num offset", hex8(row.offset));
  cell("num size", String(row.size | 0));
  cell("result", "");
  cell("actions", "");
  row.tr = tr;
  drawRow(row);
  return tr;
}

// Draws a row's result and actions from its state (a row not yet in the
// table is drawn when it comes into it).
function drawRow(row) {
  const archive = state.archive;
  const tr = row.tr;
  if (!tr) return;
  const [, , , result, actions] = tr.cells;
  const end = ending(row);
  result.dataset.ending = end;
  const parts = [];
  if (end === "cannotDecode") {
    parts.push(consoleText(archive.texts.cannotDecode, t("legend").cannotDecode));
  } else if (end === "open") {
    parts.push(span("status bad", t("noMemory")));
  } else {
    const sound = soundOf(row);
    parts.push(span("status", soundText(sound)));
    if (end === "cannotWrite") {
      parts.push(consoleText(archive.texts.cannotWrite, t("legend").cannotWrite));
    }
    const reason = why(row);
    if (reason) parts.push(span("warning save-note", reason));
  }
  const r = row.replacement;
  if (r) {
    const main = { encoding: "replaced", replaced: "replaced", failed: "bad warning" }[r.status];
    const noteSpan = document.createElement("span");
    noteSpan.className = "pack-note";
    noteSpan.append(span(main, r.line));
    for (const w of r.warnings) noteSpan.append(span("warning pack-warning", w));
    parts.push(noteSpan);
  }
  if (row.failure) parts.push(span("save-error bad warning", row.failure));
  result.replaceChildren(...parts);
  tr.dataset.replaced = r?.status === "replaced" ? "true" : "false";

  const playing = player.row === row;
  tr.classList.toggle("playing", playing);
  if (playing) tr.setAttribute("aria-current", "true");
  else tr.removeAttribute("aria-current");
  const buttons = [];
  if (row.result === Decoded.ok && r?.status !== "encoding") {
    const pause = playing && player.playing;
    buttons.push(button(
      pause ? t("pause") : t("play"),
      pause ? t("pauseLabel", row.name) : t("playLabel", row.name),
      () => player.toggleRow(row),
      "play"
    ));
  }
  if (saves(row) && r?.status !== "encoding") {
    buttons.push(button(t("save"), t("saveLabel", row.output), () => saveRow(row), "save"));
  }
  if (row.replaceable && !r) {
    buttons.push(button(t("replace"), t("replaceLabel", row.output), () => pack.choose(row), "replace"));
  }
  if (r && r.status !== "encoding") {
    buttons.push(button(t("putBack"), t("putBackLabel", row.output), () => pack.putBack(row), "put-back"));
  }
  // Focus stays on the button it was on when the row is drawn again.
  const focused = actions.contains(document.activeElement) ? document.activeElement.className : null;
  actions.replaceChildren(...buttons);
  if (focused !== null) (actions.querySelector(`button.${focused}`) ?? actions.querySelector("button"))?.focus();
}

// --- listing ------------------------------------------------------------------

function verdictLine(archive) {
  const x = archive.texts;
  const path = archive.file.name;
  switch (archive.verdict) {
    case Verdict.accepted:
      return [`${path}${x.fileCountSeparator}${archive.fileCount | 0}${x.fileCountSuffix}`, "files"];
    case Verdict.notFl4:
      return [`${x.cannotOpenPrefix}${path}${x.notFl4Suffix}`, "notFl4"];
    case Verdict.noFiles:
      return [x.noFiles, "noFiles"];
    case Verdict.badFooter:
      return [`${x.badFooterPrefix}${archive.footerSize | 0}${x.badFooterSuffix}`, "badFooter"];
    default:
      return [`${x.cannotOpenPrefix}${path}${x.cannotOpenSuffix}`, "cannotOpen"];
  }
}

function closeArchive() {
  const old = state.archive;
  if (!old) return;
  old.lister.end();
  old.decoder.end();
  pack.reset();
  if (state.save) state.save.cancelled = true;
  state.save = null;
  if (state.job) activity.end(state.job);
  state.archive = null;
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
    listed: false,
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
  $("caption").textContent = t("caption", file.name);
  const job = activity.start((n, of) => t("listing", n, of), 0);
  archive.decoder = new Channel(file, false);
  archive.lister = new Channel(file, true, (msg) => listed(archive, msg, job));
  let saves = null;
  try {
    ({ saves } = await archive.lister.opened);
  } catch (error) {
    if (state.archive === archive) say(t("unreadable", error.message));
  }
  if (state.archive !== archive) return;
  activity.end(job);
  archive.listed = true;
  // The saves as the module settled them over every row.
  saves?.forEach((save, i) => Object.assign(archive.rows[i], save));
  for (const row of archive.rows) if (row?.tr) drawRow(row);
  drawMore(archive, 0);
  // The tool's closing line follows a walk, never a refused header.
  if (archive.verdict === Verdict.accepted) $("finished").textContent = archive.texts.finished;
  pack.markReplaceable(archive);
  drawLegend(archive);
  document.body.dataset.listed = "true";
}

// The lister's answers before its last: the header, then rows in batches.
function listed(archive, msg, job) {
  if (state.archive !== archive) return;
  if (msg.type === "header") {
    Object.assign(archive, { verdict: msg.verdict, texts: msg.texts, fileCount: msg.fileCount, footerSize: msg.footerSize });
    const [line, kind] = verdictLine(archive);
    $("verdict").textContent = line;
    $("verdict").title = t("legend")[kind];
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
    if (archive.drawn < firstRows) drawMore(archive, firstRows - archive.drawn);
    activity.step(job, msg.read);
  }
}

// The table holds the rows up to where the reader has scrolled, and some
// more: an archive of many thousands of entries would take the page's
// layout seconds at each batch. More are drawn as the end comes into view.
const firstRows = 500;
function drawMore(archive, count) {
  const rows = document.createDocumentFragment();
  const end = Math.min(archive.rows.length, archive.drawn + count);
  for (; archive.drawn < end; ++archive.drawn) rows.append(makeRow(archive.rows[archive.drawn]));
  $("entries").tBodies[0].append(rows);
  $("more").hidden = archive.drawn >= archive.rows.length && archive.listed;
}

const moreObserver = new IntersectionObserver((seen) => {
  const archive = state.archive;
  if (!archive || !seen.some((e) => e.isIntersecting) || archive.drawn >= archive.rows.length) return;
  drawMore(archive, firstRows);
  // Seen again if it is still in view once the rows are in.
  moreObserver.unobserve($("more"));
  moreObserver.observe($("more"));
});
moreObserver.observe($("more"));

function drawLegend(archive) {
  if (!archive.texts) return;
  const shown = new Set([verdictLine(archive)[1]]);
  if (archive.verdict === Verdict.accepted) shown.add("finished");
  for (const row of archive.rows) {
    const end = row && ending(row);
    if (end === "cannotDecode" || end === "cannotWrite") shown.add(end);
  }
  const texts = {
    files: $("verdict").textContent,
    notFl4: $("verdict").textContent,
    noFiles: $("verdict").textContent,
    badFooter: $("verdict").textContent,
    cannotOpen: $("verdict").textContent,
    cannotDecode: archive.texts.cannotDecode,
    cannotWrite: archive.texts.cannotWrite,
    finished: archive.texts.finished,
  };
  const items = [];
  for (const kind of shown) {
    const dt = document.createElement("dt");
    dt.textContent = texts[kind];
    dt.lang = "ja";
    const dd = document.createElement("dd");
    dd.textContent = t("legend")[kind];
    items.push(dt, dd);
  }
  $("legend").replaceChildren(...items);
  $("legend").hidden = items.length === 0;
}

// --- saving -------------------------------------------------------------------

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

function rowFailed(row, reason) {
  row.failure = reason;
  drawRow(row);
}

// The WAV file tavrel writes for the row: of its replacement once replaced.
async function wavOf(archive, row) {
  if (player.row === row && player.wav) return player.wav;
  const r = row.replacement?.status === "replaced" ? row.replacement : null;
  const msg = r
    ? await archive.decoder.request({ type: "decode", want: "wav", given: r.encoded.slice(0) })
    : await archive.decoder.request({ type: "decode", want: "wav", offset: row.offset, size: row.size });
  if (msg.result !== Decoded.ok) throw new Error(archive.texts.cannotDecode);
  return msg.wav;
}

async function saveRow(row) {
  const archive = state.archive;
  try {
    const wav = await wavOf(archive, row);
    if (state.archive !== archive) return;
    download(new Blob([wav], { type: "audio/wav" }), leafName(row.savePath));
  } catch (error) {
    if (state.archive === archive) rowFailed(row, t("notSaved", error.message));
  }
}

// The rows a zip or folder save holds: a later entry with the same file
// replaces the earlier one, as on disk.
function savedRows(archive) {
  const byName = new Map();
  for (const row of archive.rows) {
    if (!row || !saves(row)) continue;
    const name = zipName(row.savePath);
    byName.delete(name);
    byName.set(name, row);
  }
  return byName;
}

// Zip entry names: '/' the one separator, "./" and repeated ones dropped.
function zipName(name) {
  return name.split("/").filter((p) => p !== "" && p !== ".").join("/");
}

function beginSave(archive, label, total) {
  const save = { archive, cancelled: false };
  state.save = save;
  save.job = activity.start(label, total, () => {
    save.cancelled = true;
  });
  $("save-zip").disabled = true;
  if ($("save-folder")) $("save-folder").disabled = true;
  return save;
}

function endSave(save, text) {
  if (state.save === save) state.save = null;
  activity.end(save.job, text);
  if (state.archive === save.archive) {
    $("save-zip").disabled = false;
    if ($("save-folder")) $("save-folder").disabled = false;
  }
}

async function saveAllIntoFolder() {
  const archive = state.archive;
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") say(t("noFolder", error.message));
    return;
  }
  if (state.archive !== archive) return;
  const rows = [...savedRows(archive)];
  const save = beginSave(archive, (n, of) => t("folderSaving", n, of), rows.length);
  let saved = 0;
  let done = 0;
  for (const [name, row] of rows) {
    if (save.cancelled) break;
    try {
      const parts = name.split("/");
      let dir = folder;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const wav = await wavOf(archive, row);
      const handle = await dir.getFileHandle(parts.at(-1), { create: true });
      const out = await handle.createWritable();
      await out.write(wav);
      await out.close();
      ++saved;
    } catch (error) {
      if (state.archive === archive) rowFailed(row, t("notSaved", error.message));
    }
    activity.step(save.job, ++done);
  }
  if (state.archive !== archive) return;
  endSave(save, save.cancelled ? t("cancelled") : t("folderSaved", saved));
  if (!save.cancelled) $("finished").textContent = `${archive.texts.finished} ${t("folderSaved", saved)}`;
}

function zipFileName(archiveName) {
  const dot = archiveName.lastIndexOf(".");
  return (dot > 0 ? archiveName.slice(0, dot) : archiveName) + ".zip";
}

// The zip file goes to a file as it is made where the browser lets the page
// write one (memory then holds one entry at a time), else into a download
// once it is whole: asked beforehand when that is over 1 GiB.
async function saveAllAsZip() {
  const archive = state.archive;
  const rows = [...savedRows(archive)];
  const name = zipFileName(archive.file.name);
  let out = null;
  if (window.showSaveFilePicker) {
    try {
      const handle = await window.showSaveFilePicker({
        suggestedName: name,
        types: [{ description: "Zip", accept: { "application/zip": [".zip"] } }],
      });
      out = await handle.createWritable();
    } catch (error) {
      if (error.name !== "AbortError") say(t("zipFailed", error.message));
      return;
    }
  } else {
    const bytes = rows.reduce((sum, [, row]) => sum + 44 + soundOf(row).pcmSize, 0);
    if (bytes > GiB && !window.confirm(t("zipMemory", (bytes / GiB).toFixed(1)))) return;
  }
  if (state.archive !== archive) {
    await out?.abort();
    return;
  }
  const save = beginSave(archive, (n, of) => t("zipping", n, of), rows.length);
  const chunks = [];
  let failure = null;
  let writing = Promise.resolve();
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else if (out) writing = writing.then(() => out.write(chunk));
    else chunks.push(chunk);
  });
  let done = 0;
  try {
    for (const [entryName, row] of rows) {
      if (save.cancelled) break;
      try {
        const wav = new Uint8Array(await wavOf(archive, row));
        if (save.cancelled) break;
        const entry = new fflate.ZipPassThrough(entryName);
        // Made on Unix, an ordinary file: unzip then takes the UTF-8 name
        // as it is, rather than as a DOS code page.
        entry.os = 3;
        entry.attrs = 0o100644 << 16;
        entry.mtime = Date.now();
        zip.add(entry);
        entry.push(wav, true);
        await writing;
      } catch (error) {
        if (state.archive !== archive) break;
        if (out && failure === null && !(error instanceof Error && error.message === archive.texts.cannotDecode)) throw error;
        rowFailed(row, t("notSaved", error.message));
      }
      activity.step(save.job, ++done);
    }
    if (save.cancelled || state.archive !== archive) {
      await out?.abort();
      endSave(save, t("cancelled"));
      return;
    }
    zip.end();
    await writing;
    if (failure) throw failure;
    if (out) await out.close();
    else download(new Blob(chunks, { type: "application/zip" }), name);
    endSave(save, t("zipSaved", done, name));
  } catch (error) {
    await out?.abort().catch(() => {});
    endSave(save, "");
    if (state.archive === archive) say(t("zipFailed", error.message));
  }
}

// --- player ---------------------------------------------------------------------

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
  wav: null,
  peaks: null,
  startedAt: 0,
  offset: 0,
  playing: false,
  frame: 0,
  want: 0, // the latest Play asked for: earlier answers are dropped

  // Play on the row playing pauses it and plays it again; on another row,
  // plays that one from its start.
  toggleRow(row) {
    if (this.row === row && this.buffer) {
      if (this.playing) this.pause();
      else this.play();
      return;
    }
    this.playRow(row);
  },

  async playRow(row) {
    const archive = state.archive;
    const want = ++this.want;
    const previous = this.row;
    this.stop();
    this.row = row;
    this.peaks = null;
    if (previous && previous !== row) drawRow(previous);
    drawRow(row);
    $("track").textContent = row.name;
    $("player").hidden = false;
    this.show();
    const clicked = performance.now();
    const percent = (done, total) => (total > 0 ? Math.floor((100 * done) / total) : null);
    const job = activity.start((done, total) => t("decoding", row.name, percent(done, total)), 0);
    // The bar's fraction: the sample bytes decoded of the sound's.
    const progress = (p) => {
      job.total = p.total;
      activity.step(job, p.done);
    };
    const r = row.replacement?.status === "replaced" ? row.replacement : null;
    const request = r
      ? { type: "decode", want: "play", given: r.encoded.slice(0) }
      : { type: "decode", want: "play", offset: row.offset, size: row.size };
    let msg;
    try {
      msg = await archive.decoder.request(request, [], progress);
    } catch (error) {
      if (want !== this.want) return;
      activity.end(job);
      say(t("notPlayed", error.message));
      return;
    } finally {
      if (want === this.want) activity.end(job);
    }
    if (want !== this.want || state.archive !== archive) return;
    if (msg.result !== Decoded.ok) {
      say(msg.result === Decoded.unplayable ? t("notPlayable", row.name, msg.channels, msg.rate) : `${row.name}: ${archive.texts.cannotDecode}`);
      return;
    }
    this.context ??= new AudioContext();
    const samples = new Int16Array(msg.wav, 44, (msg.wav.byteLength - 44) >> 1);
    this.buffer = toAudioBuffer(this.context, samples, msg.channels, msg.rate);
    this.wav = msg.wav; // saved without decoding again while it plays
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
        if (this.row) drawRow(this.row);
      }
    };
    source.start(0, this.offset);
    this.source = source;
    this.startedAt = this.context.currentTime - this.offset;
    this.playing = true;
    if (this.row) drawRow(this.row);
    this.tick();
  },

  pause() {
    if (!this.playing) return;
    this.offset = this.position();
    this.playing = false;
    this.source.stop();
    this.show();
    if (this.row) drawRow(this.row);
  },

  // Stops the sound and forgets it; the player keeps its row.
  stop() {
    if (this.playing) this.source.stop();
    this.playing = false;
    this.buffer = null;
    this.wav = null;
    this.source = null;
    this.offset = 0;
    cancelAnimationFrame(this.frame);
  },

  // Another archive, or the row's sound changed: nothing left to show.
  reset() {
    ++this.want;
    const row = this.row;
    this.stop();
    this.row = null;
    this.peaks = null;
    delete document.body.dataset.playable;
    $("player").hidden = true;
    $("track").textContent = "";
    this.show();
    if (row?.tr?.isConnected) drawRow(row);
  },

  seek(fraction) {
    if (!this.buffer) return;
    const wasPlaying = this.playing;
    if (wasPlaying) this.pause();
    this.offset = Math.min(Math.max(0, fraction), 1) * this.buffer.duration;
    if (wasPlaying) this.play();
    else this.show();
  },

  // Seeks by `seconds` from where it is.
  skip(seconds) {
    if (this.buffer) this.seek((this.position() + seconds) / this.buffer.duration);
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
    $("play-pause").setAttribute("aria-label", this.playing ? t("pauseButton") : t("playButton"));
    $("seek").setAttribute("aria-label", t("position"));
    if (document.activeElement !== $("seek")) {
      $("seek").value = String(duration ? Math.round((at / duration) * 1000) : 0);
    }
    $("seek").setAttribute("aria-valuetext", t("positionText", clock(at), clock(duration)));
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
// The keyboard in the table: on the Play button of the row playing, the
// arrow keys seek by 5 seconds (Space plays and pauses, as it presses).
$("entries").addEventListener("keydown", (e) => {
  const tr = e.target.closest?.("tr");
  if (!e.target.classList?.contains("play") || !player.row || player.row.tr !== tr) return;
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    e.preventDefault();
    player.skip(e.key === "ArrowLeft" ? -5 : 5);
  }
});

// --- putting music back ---------------------------------------------------------

// WAV files given back replace the sounds they were saved from, as
// tavrel-pack --from does: encoded when given, in as many workers as the
// browser has cores (at most one a track), and written with the archive's
// other entries on "Save archive".
const pack = {
  workers: [], // { channel, opened, busy }
  queue: [], // rows waiting for a worker
  target: null, // the row a "Replace…" button chose
  job: null,
  encoded: 0,
  asked: 0,

  reset() {
    for (const w of this.workers) w.channel.end();
    this.workers = [];
    this.queue = [];
    this.target = null;
    this.job = null;
    this.encoded = this.asked = 0;
  },

  // A worker with the archive opened for packing, as tavrel-pack reads it.
  spawn(archive) {
    const channel = new Channel(archive.file, false);
    const w = { channel, busy: false };
    w.opened = channel.request({ type: "pack-open", game: archive.file.name });
    this.workers.push(w);
    document.body.dataset.encoders = String(Math.max(Number(document.body.dataset.encoders ?? 0), this.workers.length));
    return w;
  },

  // The archive's layout: false, with its reason shown, when tavrel-pack
  // would refuse it.
  async open(archive) {
    const w = this.workers.find((x) => !x.channel.failed) ?? this.spawn(archive);
    let msg;
    try {
      msg = await w.opened;
    } catch (error) {
      msg = { ok: false, message: error.message };
    }
    if (!msg.ok && state.archive === archive) say(msg.message);
    return msg;
  },

  // The row whose file tavrel leaves in place (the later of two with one
  // name) is the one tavrel-pack replaces: the last one decoded of each key.
  markReplaceable(archive) {
    const last = new Map();
    for (const row of archive.rows) if (row?.result === Decoded.ok && row.key !== "") last.set(row.key, row);
    for (const row of last.values()) {
      row.replaceable = true;
      drawRow(row);
    }
  },

  choose(row) {
    this.target = row;
    $("row-wav-input").click();
  },

  // Files dropped or chosen for the whole page: each replaces the entry that
  // tavrel-pack would replace with a file of that name.
  async addFiles(files) {
    const archive = state.archive;
    if (!archive?.listed || archive.verdict !== Verdict.accepted) return;
    const opened = await this.open(archive);
    if (!opened.ok || state.archive !== archive) return;
    let found;
    try {
      ({ found } = await this.workers[0].channel.request({ type: "match", names: files.map((f) => f.name) }));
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
      if (!row) errors.push(found[i].message);
      else taken.set(row, file);
    });
    say(errors.join("\n"));
    note(opened.message ? opened.message.trimEnd() : "");
    for (const [row, file] of taken) this.replace(row, file);
  },

  // Queues `file` to replace `row`; the latest file given for a row wins.
  async replace(row, file) {
    const archive = state.archive;
    const opened = await this.open(archive);
    if (!opened.ok || state.archive !== archive) return;
    if (player.row === row) player.reset();
    row.replacement = { file, status: "encoding", line: t("encodingFile", file.name), warnings: [] };
    drawRow(row);
    ++this.asked;
    this.queue.push({ row, replacement: row.replacement });
    this.drawProgress();
    this.pump(archive);
  },

  // Hands queued tracks to idle workers, starting one more while there are
  // fewer than cores and than tracks waiting.
  pump(archive) {
    const cores = Math.max(1, navigator.hardwareConcurrency || 1);
    while (this.queue.length > 0) {
      let w = this.workers.find((x) => !x.busy && !x.channel.failed);
      if (!w && this.workers.filter((x) => !x.channel.failed).length < cores) w = this.spawn(archive);
      if (!w) return;
      this.run(archive, w, this.queue.shift());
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
    ++this.encoded;
    this.drawProgress();
    if (row.replacement === replacement) {
      if (failure) {
        Object.assign(replacement, { status: "failed", line: `${file.name}: ${failure.message}` });
      } else {
        const lines = msg.message.split("\n").filter((l) => l !== "");
        if (msg.result !== Encoded.ok) {
          Object.assign(replacement, { status: "failed", line: lines[0] ?? t("cannotEncode", file.name) });
        } else {
          const info = await this.soundOf(archive, msg.encoded);
          if (state.archive !== archive || row.replacement !== replacement) return;
          Object.assign(replacement, { status: "replaced", line: t("replacedBy", file.name), warnings: lines, encoded: msg.encoded, ...info });
        }
      }
      drawRow(row);
      this.drawSaveArchive(archive);
    }
    // A failed worker is left; the next track starts another.
    if (w.channel.failed) this.workers.splice(this.workers.indexOf(w), 1);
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
    if (this.encoded >= this.asked) {
      if (this.job) activity.end(this.job);
      this.job = null;
      this.encoded = this.asked = 0;
      return;
    }
    if (!this.job || state.job !== this.job) this.job = activity.start((n, of) => t("encoding", n, of), this.asked);
    this.job.total = this.asked;
    activity.step(this.job, this.encoded);
  },

  drawSaveArchive(archive) {
    $("save-archive").disabled = !archive.rows.some((r) => r?.replacement?.status === "replaced");
  },

  putBack(row) {
    if (player.row === row) player.reset();
    row.replacement = null;
    row.failure = "";
    drawRow(row);
    this.drawSaveArchive(state.archive);
  },

  async save() {
    const archive = state.archive;
    const replaced = new Map(
      archive.rows.filter((r) => r?.replacement?.status === "replaced").map((r) => [r.index, r.replacement.encoded.slice(0)])
    );
    $("save-archive").disabled = true;
    const job = activity.start(() => t("rebuilding"), 0);
    const name = newArchiveName(archive.file.name);
    let text = "";
    try {
      const opened = await this.open(archive);
      if (!opened.ok) return;
      const msg = await this.workers[0].channel.request({ type: "rebuild", replaced });
      if (state.archive !== archive) return;
      if (!msg.ok) say(msg.message);
      else {
        download(msg.blob, name);
        text = t("archiveSaved", name);
      }
    } catch (error) {
      if (state.archive === archive) say(t("archiveFailed", error.message));
    } finally {
      activity.end(job, text);
      if (state.archive === archive) this.drawSaveArchive(archive);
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
  if (f && pack.target) pack.replace(pack.target, f);
  $("row-wav-input").value = "";
};

// --- the frame: language, choosing and dropping -----------------------------------

function applyLanguage() {
  document.documentElement.lang = language;
  for (const el of document.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  for (const el of document.querySelectorAll("[data-t-label]")) el.setAttribute("aria-label", t(el.dataset.tLabel));
  $("language").textContent = t("switchTo");
  $("language").lang = language === "ja" ? "en" : "ja";
  $("language").setAttribute("aria-label", t("switchLabel"));
  const archive = state.archive;
  if (archive) {
    $("caption").textContent = t("caption", archive.file.name);
    if (archive.texts) $("verdict").title = t("legend")[verdictLine(archive)[1]];
    for (const row of archive.rows) if (row) drawRow(row);
    if (archive.listed) drawLegend(archive);
  }
  player.show();
}

$("language").onclick = () => {
  language = language === "ja" ? "en" : "ja";
  try {
    localStorage.setItem("tavrel.language", language);
  } catch {
    // Not remembered where the browser keeps nothing.
  }
  applyLanguage();
};
applyLanguage();

$("archive-input").onchange = () => {
  const f = $("archive-input").files[0];
  if (f) openArchive(f);
  $("archive-input").value = "";
};
$("save-zip").onclick = saveAllAsZip;
// A control the browser cannot back is not shown at all.
if (window.showDirectoryPicker) {
  $("save-folder").hidden = false;
  $("save-folder").onclick = saveAllIntoFolder;
} else {
  $("save-folder").remove();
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
