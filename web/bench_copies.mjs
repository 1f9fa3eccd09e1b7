// How many bytes the page copies to put three tracks back and save the
// archive: a game of four WV3.0 entries of about SECONDS (30 by default)
// each, WAV files of the names of three of them given back, "Save archive".
// The page and
// its workers are watched from the inside (their copies of array buffers,
// the bytes set into the module's memory, the blobs made of bytes, what
// crosses between the page and the workers, what is read of the game's
// file); the archive is checked to be tavrel-pack's. Prints the counts in
// bytes and as multiples of the three entries' bytes.
//   node web/bench_copies.mjs [SECONDS]
// TAVREL_PAGE names another build of the page to measure the same way.
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chooseArchive, downloadsInto, launch, openPage, scratch, tools } from "./test/support.mjs";

const seconds = process.argv[2] ?? "30";
const dir = scratch("copies");
const names = ["first.wav", "second.wav", "third.wav"];
for (const [i, name] of names.entries()) {
  execFileSync(join(tools.makeSample, "../make_tune"), [join(dir, name), String(Number(seconds) + i), "1", "44100"]);
}
execFileSync(join(tools.makeSample, "../make_tune"), [join(dir, "kept.wav"), seconds, "2", "44100"]);
execFileSync(tools.pack, ["game.fl4", "--format", "wv3", ...names, "kept.wav"], { cwd: dir });
// The files given back: the tunes a second longer.
const back = scratch("copies-back");
for (const [i, name] of names.entries()) {
  execFileSync(join(tools.makeSample, "../make_tune"), [join(back, name), String(Number(seconds) + i + 1), "1", "44100"]);
}
execFileSync(tools.pack, [join(dir, "want.fl4"), "--from", join(dir, "game.fl4"), ...names], { cwd: back });
const want = readFileSync(join(dir, "want.fl4"));

// Counts, in the page and in each worker. The worker's script is the page's
// own, with the counting put in front of it.
function watch() {
  const counting = () => {
    const c = { sliced: 0, set: 0, blobBytes: 0, cloned: 0, moved: 0, fileRead: 0 };
    const sizeOf = (v, seen = new Set()) => {
      if (v === null || typeof v !== "object" || seen.has(v)) return 0;
      seen.add(v);
      if (v instanceof ArrayBuffer) return v.byteLength;
      if (ArrayBuffer.isView(v)) return v.byteLength;
      if (v instanceof Blob) return 0; // passed by reference
      let n = 0;
      for (const x of v instanceof Map ? [...v.entries()] : Object.values(v)) n += sizeOf(x, seen);
      return n;
    };
    for (const T of [ArrayBuffer, Uint8Array, Int16Array, Float32Array]) {
      const slice = T.prototype.slice;
      T.prototype.slice = function (...a) {
        const r = slice.apply(this, a);
        c.sliced += r.byteLength;
        return r;
      };
    }
    // Into the module's memory, out of it, or between buffers.
    const set = Uint8Array.prototype.set;
    Uint8Array.prototype.set = function (from, at) {
      c.set += from.length ?? 0;
      return set.call(this, from, at);
    };
    const B = Blob;
    self.Blob = class extends B {
      constructor(parts = [], options) {
        super(parts, options);
        for (const p of parts) if (p instanceof ArrayBuffer || ArrayBuffer.isView(p)) c.blobBytes += p.byteLength;
      }
    };
    // The worker's reads of a file (FileReaderSync is the worker's own).
    const Reader = self.FileReaderSync;
    if (Reader) {
      const read = Reader.prototype.readAsArrayBuffer;
      Reader.prototype.readAsArrayBuffer = function (blob) {
        const r = read.call(this, blob);
        c.fileRead += r.byteLength;
        return r;
      };
    }
    const post = (send) => (msg, transfer = []) => {
      const moved = transfer.reduce((n, t) => n + (t.byteLength ?? 0), 0);
      c.moved += moved;
      c.cloned += sizeOf(msg) - moved;
      return send(msg, transfer);
    };
    return { c, post };
  };
  const page = counting();
  window.tavrelCopies = { page: page.c, workers: new Map() };
  const W = window.Worker;
  window.Worker = class extends W {
    constructor(url, options) {
      super(url, options);
      this.addEventListener("message", (e) => {
        if (e.data?.copies) window.tavrelCopies.workers.set(this, e.data.copies);
      });
    }
    postMessage(msg, transfer = []) {
      return page.post((m, t) => super.postMessage(m, t))(msg, transfer);
    }
  };
  // The worker's script: counting first, its counts sent with every answer.
  const B = window.Blob;
  window.Blob = class extends B {
    constructor(parts, options) {
      if (parts?.length === 1 && typeof parts[0] === "string" && parts[0].includes("tavrelInstance")) {
        parts = [`const watched = (${counting})(); const send = self.postMessage.bind(self);
self.postMessage = (msg, transfer) => watched.post((m, t) => send(Object.assign(m, { copies: { ...watched.c } }), t))(msg, transfer);
${parts[0]}`];
      }
      super(parts, options);
    }
  };
}

const browser = await launch();
const { page } = await openPage(browser, watch);
await chooseArchive(page, join(dir, "game.fl4"));
await (await page.$("#wav-input")).uploadFile(...names.map((n) => join(back, n)));
await page.waitForFunction(() => document.querySelectorAll("tr[data-replaced='true']").length === 3, { timeout: 600000 });
const downloads = scratch("copies-downloads");
const { next } = await downloadsInto(page, downloads);
const done = next();
await page.click("#save-archive");
const saved = await done;
const got = readFileSync(join(downloads, saved));
const counts = await page.evaluate(() => {
  const sum = (list) => list.reduce((t, c) => {
    for (const [k, v] of Object.entries(c)) t[k] = (t[k] ?? 0) + v;
    return t;
  }, {});
  return { page: window.tavrelCopies.page, workers: sum([...window.tavrelCopies.workers.values()]) };
});
await browser.close();
if (!got.equals(want)) throw new Error("the page's archive differs from tavrel-pack's");
// The records' sizes: the three replaced, the one kept.
const sizes = [];
for (let at = got.readUInt32LE(14) + 3072; at < got.length; at += 9 + got[at + 8]) sizes.push(got.readUInt32LE(at + 4));
const three = sizes[0] + sizes[1] + sizes[2];
console.log(`3 tracks of ${Number(seconds) + 1}–${Number(seconds) + 3} s replaced, their entries ${three} bytes; `
  + `one of ${sizes[3]} bytes kept (archive ${got.length} bytes); multiples of the three entries' bytes:`);
for (const [where, c] of Object.entries(counts)) {
  for (const [k, v] of Object.entries(c)) {
    console.log(`  ${where.padEnd(8)} ${k.padEnd(10)} ${String(v).padStart(12)}  ${(v / three).toFixed(2)}x`);
  }
}
rmSync(dir, { recursive: true });
rmSync(back, { recursive: true });
rmSync(downloads, { recursive: true });
