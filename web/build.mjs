// Builds build/web/tavrel.html: the core and the facade compiled to a
// WebAssembly module (clang, wasm32-wasi), embedded with the page's scripts
// and styles into one file that needs nothing else.
//   node web/build.mjs [OUT_DIR]
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { constantsScript, exportsOf, facadeHeader } from "./facade.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const root = resolve(web, "..");
const out = resolve(process.argv[2] ?? join(root, "build/web"));
mkdirSync(join(out, "obj"), { recursive: true });

const sources = [
  "src/sound/sound_entry.cpp",
  "src/sound/decode_entry.cpp",
  "src/sound/wv3.cpp",
  "src/sound/wv5a.cpp",
  "src/sound/wv3_encoder.cpp",
  "src/sound/wv5a_encoder.cpp",
  "src/sound/wav_reader.cpp",
  // The page's module has no threads: encoders' independent parts run one
  // after another.
  "src/sound/side_by_side_serial.cpp",
  "src/fl4/archive.cpp",
  "src/names/names.cpp",
  "src/names/names_web.cpp",
  "src/putback/putback.cpp",
  "src/putback/session.cpp",
  "src/putback/words.cpp",
  "src/putback/fitting.cpp",
  "src/extraction/extraction.cpp",
  "src/fit/portable_math.cpp",
  "src/fit/design.cpp",
  "src/fit/meter.cpp",
  "src/fit/resample.cpp",
  "src/fit/plan.cpp",
  "web/facade.cpp",
];
// Every function facade.h declares, and the page's constants of its enums.
const header = facadeHeader();
const exported = exportsOf(header);
// -O3: at -Os decoding is several times slower. The core never needs
// exceptions, and wasm32's libc++ has none. -msimd128: the WV3.0 encoder's
// lanes become WebAssembly SIMD128, which Chromium and Firefox both run.
// The version the console texts carry, the project's own.
const version = readFileSync(join(root, "CMakeLists.txt"), "utf8").match(/project\(tavrel VERSION ([0-9.]+)/)[1];
const flags = [
  `-DTAVREL_VERSION="${version}"`,
  "--target=wasm32-wasi", "--sysroot=/usr", "-msimd128", "-std=c++20", "-O3", "-fno-exceptions",
  "-fno-rtti", "-Wall", "-Wextra", "-Wpedantic", "-Werror", `-I${join(root, "src")}`,
  // The same bits as the programs: no fused multiply-adds (src/fit).
  "-ffp-contract=off",
];
// The wasm32 libc++ packages are those of clang 14.
const clang = process.env.WASM_CXX ?? "clang++-14";
const objects = sources.map((s) => {
  const o = join(out, "obj", s.replaceAll("/", "_") + ".o");
  execFileSync(clang, [...flags, "-c", join(root, s), "-o", o], { stdio: "inherit" });
  return o;
});
const wasmPath = join(out, "tavrel.wasm");
execFileSync(
  clang,
  [
    "--target=wasm32-wasi", "--sysroot=/usr", "-mexec-model=reactor", "-O3", "-fno-exceptions",
    ...objects, "-o", wasmPath,
    // Room for an entry of up to 2 GiB and its samples; grows as needed.
    "-Wl,--max-memory=4294967296", "-Wl,--strip-all",
    ...exported.map((e) => `-Wl,--export=${e}`),
  ],
  { stdio: "inherit" }
);
const wasm = readFileSync(wasmPath);
const imports = WebAssembly.Module.imports(new WebAssembly.Module(wasm));
// libc++ brings in stdio for the message it prints before it aborts, which
// the facade takes care never to reach; the page answers those calls with
// an error.
const stdio = ["fd_write", "fd_close", "fd_seek"];
const unexpected = imports.filter(
  (i) => !(i.module === "env" && i.name.startsWith("tavrel_")) &&
    !(i.module === "wasi_snapshot_preview1" && stdio.includes(i.name))
);
if (unexpected.length > 0) {
  throw new Error(`the module imports ${unexpected.map((i) => `${i.module}.${i.name}`).join(", ")}`);
}

const require = createRequire(join(web, "package.json"));
// The constants and the module's loader, one copy each, go into the
// worker and (the constants) into the page; the constants are also left in
// OUT_DIR/shared.js to be read.
const shared = constantsScript(header);
writeFileSync(join(out, "shared.js"), shared);
const loader = readFileSync(join(web, "loader.js"), "utf8");
// The page's modules (web/page/) as one script. The constants stay a plain
// script for the worker; the page's modules import them as "../shared.js",
// which is made here.
async function bundlePage() {
  const names = [...shared.matchAll(/^const (\w+) =/gm)].map((m) => m[1]);
  const sharedModule = {
    name: "shared",
    setup(b) {
      b.onResolve({ filter: /^\.\.\/shared\.js$/ }, () => ({ path: "shared.js", namespace: "shared" }));
      b.onLoad({ filter: /.*/, namespace: "shared" }, () => ({
        contents: `${shared}\nexport { ${names.join(", ")} };\n`,
        loader: "js",
      }));
    },
  };
  const result = await build({
    entryPoints: [join(web, "page/main.js")],
    bundle: true,
    format: "iife",
    charset: "utf8",
    legalComments: "none",
    write: false,
    logLevel: "warning",
    plugins: [sharedModule],
  });
  return result.outputFiles[0].text;
}
const pieces = {
  style: readFileSync(join(web, "page.css"), "utf8"),
  worker: readFileSync(join(web, "worker.js"), "utf8")
    .replace("/*@shared*/", () => shared)
    .replace("/*@loader*/", () => loader)
    .replace("__TAVREL_WASM_BASE64__", () => wasm.toString("base64")),
  fflate: readFileSync(join(dirname(require.resolve("fflate/package.json")), "umd/index.js"), "utf8"),
  page: await bundlePage(),
};
for (const [name, content] of Object.entries(pieces)) {
  // Inside a <script> or <style> element, "</" would end it early.
  if (/<\/(script|style)/i.test(content)) throw new Error(`${name} holds a closing tag`);
}
const html = readFileSync(join(web, "page.html"), "utf8").replace(
  /\/\*@(style|worker|fflate|page)\*\//g,
  (_, name) => pieces[name]
);
writeFileSync(join(out, "tavrel.html"), html);
console.log(`${join(out, "tavrel.html")}: ${html.length} bytes (module ${wasm.length} bytes)`);
