// The table's rows: what each shows, drawn from its state, and the legend
// of the console's texts under the table.
import { $, span, button } from "./dom.js";
import { Decoded, Portable, Result, Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { player } from "./player.js";
import { pack } from "./pack.js";
import { saveRow } from "./saving.js";
import { shown } from "./activity.js";

export function hex8(v) {
  return "0x" + (v >>> 0).toString(16).toUpperCase().padStart(8, "0");
}

export function clock(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(1).padStart(4, "0")}`;
}

// The sound a row stands for now: the replacement's once it is encoded.
export function soundOf(row) {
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
export function ending(row) {
  return row.ending;
}

// Saved into a zip file or a folder: written by tavrel, and by tavrel.exe.
export function saves(row) {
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
  cell("num offset", hex8(row.offset)).translate = false;
  cell("num size", String(row.size | 0)).translate = false;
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
  const end = ending(row);
  result.dataset.ending = end;
  tr.dataset.savePath = row.savePath ?? "";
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
    if (r.kind) noteSpan.append(...packLine(r.line, r.kind, main));
    else noteSpan.append(span(main, shown(r.line)));
    for (const w of r.warnings) noteSpan.append(...packLine(w, "warning", "warning pack-warning"));
    parts.push(noteSpan);
  }
  if (row.failure) parts.push(span("save-error bad warning", shown(row.failure)));
  result.replaceChildren(...parts);
  tr.dataset.replaced = r?.status === "replaced" ? "true" : "false";

  const playing = state.player.row === row;
  tr.classList.toggle("playing", playing);
  if (playing) tr.setAttribute("aria-current", "true");
  else tr.removeAttribute("aria-current");
  const buttons = [];
  if (row.result === Decoded.ok && r?.status !== "encoding") {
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

// The header's line as tavrel prints it, and which legend explains it.
export function verdictLine(archive) {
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

export function drawLegend(archive) {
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
    dt.translate = false;
    const dd = document.createElement("dd");
    dd.textContent = t("legend")[kind];
    items.push(dt, dd);
  }
  $("legend").replaceChildren(...items);
  $("legend").hidden = items.length === 0;
}
