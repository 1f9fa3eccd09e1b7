// What the build reads of web/facade.h, so that the C interface is written
// once: the functions the module exports, and the page's constants, made of
// its enums. Each
//   enum web_NAME : int { web_NAME_MEMBER = N, ... };
// becomes
//   const Name = Object.freeze({ member: N, ... });
// (NAME and MEMBER in snake case, Name in Pascal case, member in camel
// case). The build puts that script into the worker and the page.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const camel = (snake) => snake.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
const pascal = (snake) => camel(snake).replace(/^./, (c) => c.toUpperCase());

// Each enum of the header as [jsName, [[member, value], ...]].
export function enumsOf(header) {
  const found = [];
  for (const [, name, body] of header.matchAll(/enum\s+web_(\w+)\s*:\s*int\s*\{([^}]*)\}/g)) {
    const members = [];
    const text = body.replace(/\/\/[^\n]*/g, "");
    for (const item of text.split(",").map((i) => i.trim()).filter((i) => i !== "")) {
      const m = item.match(/^web_(\w+)\s*=\s*(\d+)$/);
      if (!m || !m[1].startsWith(`${name}_`)) {
        throw new Error(`web_${name}: "${item}" is not web_${name}_MEMBER = N`);
      }
      members.push([camel(m[1].slice(name.length + 1)), Number(m[2])]);
    }
    found.push([pascal(name), members]);
  }
  return found;
}

// The constants as a plain script.
export function constantsScript(header) {
  const lines = ["// Made by web/facade.mjs of web/facade.h's enums.", '"use strict";'];
  for (const [name, members] of enumsOf(header)) {
    lines.push(`const ${name} = Object.freeze({ ${members.map(([m, v]) => `${m}: ${v}`).join(", ")} });`);
  }
  return `${lines.join("\n")}\n`;
}

// The functions the header declares, but those the page gives the module.
export function exportsOf(header) {
  const imported = new Set([...header.matchAll(/import_name\("(\w+)"\)/g)].map((m) => m[1]));
  const declared = [...header.matchAll(/\b(tavrel_\w+)\(/g)].map((m) => m[1]);
  return [...new Set(declared)].filter((name) => !imported.has(name));
}

export const facadeHeader = () =>
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "facade.h"), "utf8");
