// The page: lists an archive as tavrel does, plays its tracks and saves them
// as tavrel's WAV files, and puts WAV files back as tavrel-pack does. The
// module runs in workers; this thread keeps the page's state and draws it.
// This file wires the frame: language, choosing and dropping.
import { $ } from "./dom.js";
import { state } from "./state.js";
import { t, preferredLanguage } from "./words.js";
import { drawRow, drawLegend, legendOf } from "./rows.js";
import { openChosen, openDropped } from "./listing.js";
import { removeStored, saveAllAsZip, saveAllIntoFolder } from "./saving.js";
import { player } from "./player.js";
import { activity, redrawSaid } from "./activity.js";
import { drawFit, loadFit, wireFit } from "./fit.js";
import { pack } from "./pack.js";

state.language = preferredLanguage();
loadFit();
drawFit();
wireFit(() => pack.refit());

function applyLanguage() {
  document.documentElement.lang = state.language;
  document.title = t("title");
  for (const el of document.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  for (const el of document.querySelectorAll("[data-t-label]")) el.setAttribute("aria-label", t(el.dataset.tLabel));
  $("language").textContent = t("switchTo");
  $("language").lang = state.language === "ja" ? "en" : "ja";
  $("language").setAttribute("aria-label", t("switchLabel"));
  const archive = state.archive;
  if (archive) {
    $("caption").textContent = t("caption", archive.file.name);
    if (archive.texts) $("verdict").title = t("legend")[legendOf(archive)];
    for (const row of archive.rows) if (row) drawRow(row);
    if (archive.listed) drawLegend(archive);
  }
  player.show();
  activity.redraw();
  redrawSaid();
}

$("language").onclick = () => {
  state.language = state.language === "ja" ? "en" : "ja";
  try {
    localStorage.setItem("tavrel.language", state.language);
  } catch {
    // Not remembered where the browser keeps nothing.
  }
  applyLanguage();
};
applyLanguage();

$("archive-input").onchange = () => {
  const f = $("archive-input").files[0];
  if (f) openChosen(f);
  $("archive-input").value = "";
};
$("save-zip").onclick = saveAllAsZip;
// Zip files a page left in its storage: their downloads have ended.
removeStored(0);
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
  if (files.length > 0) openDropped(files);
});
