// The linter's rules for web/: the recommended ones, with each file's own
// globals (the page's modules, the worker's script, node's scripts and
// tests, whose page.evaluate functions run in the browser).
import js from "@eslint/js";
import globals from "globals";

import { enumsOf, facadeHeader } from "./facade.mjs";

// What the build puts in front of the worker: the constants it makes of
// facade.h's enums, and web/loader.js.
const inlined = {
  ...Object.fromEntries(enumsOf(facadeHeader()).map(([name]) => [name, "readonly"])),
  tavrelInstance: "readonly",
};

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  // Names are shown with their control characters as '?': the patterns that
  // find them are meant.
  { rules: { "no-control-regex": "off" } },
  {
    files: ["page/**/*.js"],
    languageOptions: { sourceType: "module", globals: { ...globals.browser, fflate: "readonly" } },
  },
  {
    files: ["worker.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.worker, ...inlined } },
  },
  {
    // Read as a plain script into the worker (and node's tests): its
    // top-level names are used there.
    files: ["loader.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
    rules: { "no-unused-vars": ["error", { vars: "local" }] },
  },
  {
    files: ["**/*.mjs", "eslint.config.js"],
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
];
