// The choices of how replacements fit the game (tavrel-pack's --loudness,
// --true-peak, --rate and --channels): the controls drawn from state.fit,
// remembered in the browser's storage like the language, and given to the
// archive's session, which checks them by tavrel-pack's rule. A change
// applies to the tracks replaced already too: each is encoded again.
import { $ } from "./dom.js";
import { Fit, Putback } from "../shared.js";
import { state } from "./state.js";
import { say } from "./activity.js";

const stored = "tavrel.fit";
const kept = ["loudness", "target", "ceiling", "rate", "channels"];

// What the user chose last time, as the controls hold it.
export function loadFit() {
  try {
    const saved = JSON.parse(localStorage.getItem(stored) ?? "{}");
    for (const key of kept) if (typeof saved[key] === "string") state.fit[key] = saved[key];
  } catch {
    // Nothing remembered, or no storage: the choices as they are.
  }
}

function remember() {
  try {
    localStorage.setItem(stored, JSON.stringify(Object.fromEntries(kept.map((k) => [k, state.fit[k]]))));
  } catch {
    // Not remembered where the browser keeps nothing.
  }
}

// The choices as tavrel-pack's option values, "" for each one not chosen:
// an empty target is the one the module offers first, an empty ceiling
// tavrel-pack's own.
export function fitValues() {
  const f = state.fit;
  const target = f.target.trim() !== "" ? f.target.trim() : (state.fitDefaults?.target ?? "");
  const level = { keep: "", match: "match", target }[f.loudness] ?? "";
  return {
    loudness: level,
    truePeak: level !== "" ? f.ceiling.trim() : "",
    rate: f.rate === "match" ? "match" : "",
    channels: f.channels === "keep" ? "" : f.channels,
  };
}

export function drawFit() {
  const f = state.fit;
  $("fit-loudness").value = f.loudness;
  $("fit-target").value = f.target;
  $("fit-ceiling").value = f.ceiling;
  $("fit-rate").value = f.rate;
  $("fit-channels").value = f.channels;
  $("fit-target").disabled = f.loudness !== "target";
  // The ceiling holds a gain under it: with no loudness chosen there is none.
  $("fit-ceiling").disabled = f.loudness === "keep";
  if (state.fitDefaults) {
    $("fit-target").placeholder = state.fitDefaults.target;
    $("fit-ceiling").placeholder = state.fitDefaults.ceiling;
  }
  for (const id of ["fit-target", "fit-ceiling"]) {
    if (state.fit.refused === id) $(id).setAttribute("aria-invalid", "true");
    else $(id).removeAttribute("aria-invalid");
  }
}

// Gives the choices to the archive's session (in the worker that holds
// it): true when the module took them; its refusal is said otherwise.
export async function giveFit(archive) {
  const values = fitValues();
  let answer;
  try {
    answer = await archive.lister.request({ type: "fit", ...values });
  } catch (error) {
    if (state.archive === archive) say(error.message);
    return false;
  }
  if (state.archive !== archive) return false;
  const ok = answer.result === Putback.done;
  // The control whose value the module refused, to be marked.
  state.fit.refused = ok ? null : { [Fit.loudness]: "fit-target", [Fit.truePeak]: "fit-ceiling" }[answer.refused] ?? null;
  drawFit();
  if (!ok) say({ line: answer.message, kind: "option" });
  else if (state.fit.saidRefusal) say("");
  state.fit.saidRefusal = !ok;
  return ok;
}

// Wired by the page: `changed` once the choices changed and were taken.
export function wireFit(changed) {
  const read = () => {
    state.fit.loudness = $("fit-loudness").value;
    state.fit.target = $("fit-target").value;
    state.fit.ceiling = $("fit-ceiling").value;
    state.fit.rate = $("fit-rate").value;
    state.fit.channels = $("fit-channels").value;
    remember();
    drawFit();
    changed();
  };
  for (const id of ["fit-loudness", "fit-target", "fit-ceiling", "fit-rate", "fit-channels"]) $(id).onchange = read;
}
