// The few helpers every part of the page draws with.
export const $ = (id) => document.getElementById(id);

export function span(className, text) {
  const s = document.createElement("span");
  s.className = className;
  s.textContent = text;
  return s;
}

export function button(label, ariaLabel, onclick, className = "") {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.className = className;
  b.setAttribute("aria-label", ariaLabel);
  b.onclick = onclick;
  return b;
}

export const GiB = 2 ** 30;

// The browser's cores: the most workers one kind of work runs at once.
export const cores = () => Math.max(1, navigator.hardwareConcurrency || 1);

// Resolves in a task of its own: between two stretches of long work the
// page draws and answers input. (A timer may wait 4 ms; a message does not.)
export function nextTask() {
  return new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => resolve();
    port2.postMessage(null);
  });
}

// Focus that a control had when it was hidden, disabled or drawn again goes
// to `to`, or to the nearest control that can take it: the archive chooser.
export function refocus(to) {
  const target = to?.isConnected && !to.disabled && !to.closest("[hidden]") ? to : $("archive-input");
  target.focus();
}
