// The status region: one piece of work at a time is shown, with its
// progress and a way to cancel it; messages and notes below it.
import { $, refocus } from "./dom.js";
import { state } from "./state.js";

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

  end(job, text = "") {
    if (state.job !== job) return;
    const onCancel = document.activeElement === $("cancel");
    state.job = null;
    $("progress").hidden = true;
    $("cancel").hidden = true;
    $("status-text").textContent = text;
    if (onCancel) refocus(job.from);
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

// Texts and nodes (tavrel-pack's lines), one after another.
export function say(...parts) {
  $("message").replaceChildren(...parts.filter((p) => p !== ""));
}

export function note(...parts) {
  $("notes").replaceChildren(...parts.filter((p) => p !== ""));
}
