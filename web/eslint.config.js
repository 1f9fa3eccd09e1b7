// The linter's rules for web/: the recommended ones, with each file's own
// globals (the page's modules, the worker's script, node's scripts and
// tests, whose page.evaluate functions run in the browser).
import js from "@eslint/js";
import globals from "globals";

// What the build puts in front of the worker: web/shared.js and web/loader.js.
const inlined = {
  Verdict: "readonly", Decoded: "readonly", Portable: "readonly", Matched: "readonly",
  Encoded: "readonly", ConsoleText: "readonly", Result: "readonly", Ending: "readonly", Part: "readonly",
  Field: "readonly", tavrelInstance: "readonly",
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
    // Read as plain scripts into the worker (and the page, and node's tests):
    // their top-level names are used there.
    files: ["shared.js", "loader.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
    rules: { "no-unused-vars": ["error", { vars: "local" }] },
  },
  {
    files: ["**/*.mjs", "eslint.config.js"],
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
];
