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
