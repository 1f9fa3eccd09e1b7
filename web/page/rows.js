// The table's rows: what each shows, drawn from its state, and the legend
// of the console's texts under the table.
import { $, span, button } from "./dom.js";
import { Result, Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { player } from "./player.js";
import { pack } from "./pack.js";
import { saveRow } from "./saving.js";
import { shown } from "./activity.js";

export function clock(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(1).padStart(4, "0")}`;
}

// The sound a row stands for now: the replacement's once it is encoded.
export function soundOf(row) {
  return row.replacement?.status === "replaced" ? row.replacement : row;
}

// Where that sound is decoded, `want` ("play" or "wav"): the replacement's
// entry in the worker that made and keeps it, else the archive's in its
// decoder. The channel and the request.
export function decodeOf(archive, row, want) {
  const r = row.replacement?.status === "replaced" ? row.replacement : null;
  return r
    ? [r.worker.channel, { type: "decode", want, entry: r.entry }]
    : [archive.decoder, { type: "decode", want, offset: row.offset, size: row.size }];
}

function soundText(sound) {
  const frames = sound.channels ? sound.pcmSize / 2 / sound.channels : 0;
  const length = sound.rate ? clock(frames / sound.rate) : "–";
  return t("sound", sound.channels, sound.rate, length);
}

// A row's file can be saved (on its own; in a zip or folder save when the
// row is its file's winner): the module's save for it is one of these.
const saved = new Set([Result.done, Result.renamed, Result.superseded]);
export const saves = (row) => saved.has(row.save);

// The words for the layer's results on the row's line and its save, in the
// frame's language; a result the words do not name needs no note.
const resultName = Object.fromEntries(Object.entries(Result).map(([name, r]) => [r, name]));
function why(row) {
  const note = (r) => {
    const words = t("results")[resultName[r]];
    return typeof words === "function" ? words(row.savePath) : words;
  };
  return [row.line, row.save].map(note).find(Boolean) ?? "";
}

// The console's texts and tavrel-pack's lines are shown as the programs
// print them (translate="no"), with what they mean.
function consoleText(text, explanation) {
  const s = span("status bad console", text);
  s.title = explanation;
  s.lang = "ja";
  s.translate = false;
  return s;
}

// A console text on its own (the closing line).
export function asPrinted(text) {
  const s = span("", text);
  s.lang = "ja";
  s.translate = false;
  return s;
}

// One of tavrel-pack's lines, of the kind `kind` (a key of the words'
// packLine); in another frame than English its meaning follows it.
export function packLine(text, kind, className = "") {
  const s = span(className, text);
  s.lang = "en";
  s.translate = false;
  s.title = t("packLine")[kind];
  return state.language === "en" ? [s] : [s, span("explained", t("packLine")[kind])];
}

// A loudness in tavrel-pack's words after the frame's label.
function loudnessLine(label, text) {
  const s = span("loudness", label);
  s.append(...packLine(text, "loudness"));
  return s;
}

export function makeRow(row) {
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
  const name = cell("name", row.name);
  name.lang = "ja";
  name.translate = false;
  // The name, offset and size as tavrel prints them.
  cell("num offset", `0x${row.offsetText}`).translate = false;
  cell("num size", row.sizeText).translate = false;
  cell("result", "");
  cell("actions", "");
  row.tr = tr;
  drawRow(row);
  return tr;
}

// Draws a row's result and actions from its state (a row not yet in the
// table is drawn when it comes into it).
export function drawRow(row) {
  const archive = state.archive;
  const tr = row.tr;
  if (!tr) return;
  const [, , , result, actions] = tr.cells;
  const end = row.ending;
  result.dataset.ending = end;
  tr.dataset.savePath = row.savePath ?? "";
  const parts = [];
  if (end === "cannotDecode") {
    parts.push(consoleText(archive.texts.cannotDecode, t("legend").cannotDecode));
  } else if (end === "leftOpen") {
    parts.push(span("status bad", t("noMemory")));
  } else {
    const sound = soundOf(row);
    parts.push(span("status", soundText(sound)));
    if (end === "cannotWrite") {
      parts.push(consoleText(archive.texts.cannotWrite, t("legend").cannotWrite));
    }
    const reason = why(row);
    if (reason) parts.push(span("warning save-note", reason));
    if (row.loudness && row.replacement?.status !== "replaced") parts.push(loudnessLine(t("loudnessOf"), row.loudness));
  }
  const r = row.replacement;
  if (r) {
    const main = { encoding: "replaced", replaced: "replaced", failed: "bad warning" }[r.status];
    const noteSpan = document.createElement("span");
    noteSpan.className = "pack-note";
    if (r.kind) noteSpan.append(...packLine(r.line, r.kind, main));
    else noteSpan.append(span(main, shown(r.line)));
    for (const w of r.warnings) noteSpan.append(...packLine(w, "warning", "warning pack-warning"));
    parts.push(noteSpan);
    const original = r.status === "replaced" ? r.loudnessOriginal || row.loudness : "";
    if (original) parts.push(loudnessLine(t("loudnessOriginal"), original));
    if (r.status === "replaced" && r.loudness) parts.push(loudnessLine(t("loudnessReplacement"), r.loudness));
  }
  if (row.failure) parts.push(span("save-error bad warning", shown(row.failure)));
  result.replaceChildren(...parts);
  tr.dataset.replaced = r?.status === "replaced" ? "true" : "false";

  const playing = state.player.row === row;
  tr.classList.toggle("playing", playing);
  if (playing) tr.setAttribute("aria-current", "true");
  else tr.removeAttribute("aria-current");
  const buttons = [];
  if (row.decoded === Result.done && r?.status !== "encoding") {
    const pause = playing && state.player.playing;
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
  if (r) {
    buttons.push(button(t("putBack"), t("putBackLabel", row.output), () => pack.putBack(row), "put-back"));
  }
  // Focus stays on the button it was on when the row is drawn again.
  const focused = actions.contains(document.activeElement) ? document.activeElement.className : null;
  actions.replaceChildren(...buttons);
  if (focused !== null) (actions.querySelector(`button.${focused}`) ?? actions.querySelector("button"))?.focus();
}

// Which legend explains the header's line.
const verdictLegend = {
  [Verdict.accepted]: "files", [Verdict.notFl4]: "notFl4", [Verdict.noFiles]: "noFiles",
  [Verdict.badFooter]: "badFooter", [Verdict.cannotOpen]: "cannotOpen",
};
export const legendOf = (archive) => verdictLegend[archive.verdict];

export function drawLegend(archive) {
  if (!archive.texts) return;
  const shown = new Set([legendOf(archive)]);
  if (archive.texts.finished) shown.add("finished");
  for (const row of archive.rows) {
    const end = row?.ending;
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
    dt.translate = false;
    const dd = document.createElement("dd");
    dd.textContent = t("legend")[kind];
    items.push(dt, dd);
  }
  $("legend").replaceChildren(...items);
  $("legend").hidden = items.length === 0;
}
