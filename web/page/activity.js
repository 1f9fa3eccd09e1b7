// The status region: one piece of work at a time is shown, with its
// progress and a way to cancel it; messages and notes below it.
import { $, refocus } from "./dom.js";
import { state } from "./state.js";
import { packLine } from "./rows.js";

// The text a screen reader reads changes at most once a second, the bar as
// often as the work moves.
export const activity = {
  // `from`: the control that started the work, where focus goes back from
  // Cancel once the work ends.
  start(label, total, cancel = null, from = null) {
    const job = { label, done: 0, total, cancel, from };
    state.job = job;
    state.spoken = 0;
    this.draw(true);
    return job;
  },

  step(job, done) {
    job.done = done;
    if (state.job === job) this.draw(false);
  },

  // `text`: what the region says once the work is over.
  end(job, text = "") {
    if (state.job !== job) return;
    const onCancel = document.activeElement === $("cancel");
    state.job = null;
    state.said.status = text;
    $("progress").hidden = true;
    $("cancel").hidden = true;
    $("status-text").textContent = shown(text);
    if (onCancel) refocus(job.from);
  },

  // The region again, in the frame's language now.
  redraw() {
    if (state.job) this.draw(true);
    else $("status-text").textContent = shown(state.said.status);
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
    if (now || performance.now() - state.spoken > 1000 || job.done === job.total) {
      state.spoken = performance.now();
      $("status-text").textContent = job.label(job.done, job.total);
    }
  },
};

$("cancel").onclick = () => state.job?.cancel?.();

// The whole percent of work done, or null while its size is not known.
export const percent = (done, total) => (total > 0 ? Math.floor((100 * done) / total) : null);

// A text the page shows: a string as it is, or a function that gives it
// in the frame's language at each drawing.
export const shown = (text) => (typeof text === "function" ? text() : text);

// The message and the notes under the status region: texts, and
// tavrel-pack's lines as { line, kind } (a key of the words' packLine).
export function say(...parts) {
  state.said.message = parts;
  drawSaid("message", parts);
}

export function note(...parts) {
  state.said.notes = parts;
  drawSaid("notes", parts);
}

function drawSaid(id, parts) {
  $(id).replaceChildren(...parts.flatMap((p) => (typeof p === "object" ? packLine(p.line, p.kind, "pack-line") : [shown(p)])).filter((p) => p !== ""));
}

export function redrawSaid() {
  drawSaid("message", state.said.message);
  drawSaid("notes", state.said.notes);
}
