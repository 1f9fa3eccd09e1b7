// The page's speed against the native tool, side by side in one run. In
// Chromium and in Firefox: a 5-minute stereo WV3.0 track (the synthesised
// tune) from the click on Play to its first sound and to the whole track
// decoded, against tavrel's whole run on an archive holding only that track
// (medians of ROUNDS runs, default 7); the time to list 20,000 entries; the
// zip and the folder save of the sample scaled to 1 GB of WAV files and of
// twenty 5-minute tracks, into files that keep nothing (so the figure is the
// page's own work), as WAV bytes a second against tavrel's run on the same
// archive (medians of SAVE_ROUNDS, default 3), with the browser's memory;
// the longest the page's main thread was held while listing 20,000 entries,
// drawing rows as the reader scrolls, playing the 5-minute track and saving
// the 1 GB zip; and the browser's memory while that zip is held in memory.
//   node web/bench.mjs        (TAVREL_PAGE=other.html: another build of the page)
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import {
  chooseArchive, downloadsInto, launch, openPage, readArchive, scratch, tools, writeArchive, wv5aSound,
} from "./test/support.mjs";

const rounds = Number(process.env.ROUNDS ?? 7);
const dir = scratch("bench");
// A 5-minute stereo track, as tavrel-pack codes it.
execFileSync(join(tools.makeSample, "../make_tune"), [join(dir, "five.wav"), "300", "2", "44100"]);
execFileSync(tools.pack, ["five.fl4", "--format", "wv3", "five.wav"], { cwd: dir });
rmSync(join(dir, "five.wav"));
// The same track under two names, so that every Play decodes it again.
{
  const [track] = readArchive(join(dir, "five.fl4"));
  writeArchive(join(dir, "twice.fl4"), [{ name: "a.wv3", data: track.data }, { name: "b.wv3", data: track.data }]);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Native, each run into an empty folder: the whole tool (reading, decoding,
// writing the file), and the least program around the same decoders.
const timed = (program, archive) => {
  const out = join(dir, "out");
  mkdirSync(out);
  const started = process.hrtime.bigint();
  execFileSync(program, [join("..", archive)], { cwd: out });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  rmSync(out, { recursive: true });
  return ms;
};

// Play in the page, each round on the other row: click to the first sound,
// and to the whole track decoded.
async function plays(engine, native) {
  const browser = await launch(engine);
  const { page } = await openPage(browser);
  await chooseArchive(page, join(dir, "twice.fl4"));
  const runs = [];
  for (let i = 0; i < rounds; ++i) {
    native.push(timed(tools.tavrel, "five.fl4"));
    await page.evaluate(() => {
      delete document.body.dataset.playable;
      delete document.body.dataset.decoded;
    });
    await page.$eval(`tr[data-index='${i % 2}'] button.play`, (b) => b.click());
    await page.waitForSelector("body[data-decoded]");
    runs.push(await page.evaluate(() => window.tavrelTimings));
    await page.click("#play-pause");
  }
  await browser.close();
  return runs;
}

const row = (what, ms) => console.log(`${what.padEnd(64)} ${ms.toFixed(1).padStart(8)} ms`);
const native = [];
const minimal = [];
const played = {};
for (const engine of ["chromium", "firefox"]) played[engine] = await plays(engine, native);
for (let i = 0; i < rounds; ++i) minimal.push(timed(join(tools.makeSample, "../minimal_extract"), "five.fl4"));
console.log(`5-minute stereo WV3.0, 44100 Hz, median of ${rounds} (tavrel of ${native.length}, run between the plays)`);
row("native tavrel, whole run (read, decode, write)", median(native));
row("native minimal_extract, same decoders", median(minimal));
for (const [engine, runs] of Object.entries(played)) {
  const m = (key) => median(runs.map((r) => r[key]));
  row(`${engine}: click to sound`, m("clickToSoundMs"));
  row(`${engine}: click to the whole track decoded`, m("decodedMs"));
  row(`${engine}: the module's decode (read + decode + stretches out)`, m("moduleMs"));
  console.log(`${engine}: click to sound / native tavrel run: ${(m("clickToSoundMs") / median(native)).toFixed(2)}`);
}

// 20,000 entries, and the sample's sounds again and again up to 1 GB of WAV files.
const many = join(dir, "many.fl4");
const entries = [];
for (let i = 0; i < 20000; ++i) entries.push({ name: `bgm/track${String(i).padStart(5, "0")}.wv5`, data: wv5aSound });
writeArchive(many, entries);
const sampleDir = join(dir, "sample");
execFileSync(tools.makeSample, [sampleDir]);
execFileSync("sh", ["-c", 'exec "$0" ../sample.fl4 --from base.fl4 tune/*.wav', tools.pack], { cwd: sampleDir });
const sounds = readArchive(join(dir, "sample.fl4")).filter((e) => /\.wv[35]$/.test(e.name)).map((e) => e.data);
// The sample's WAV files are about 2.65 times its entries: enough copies for 1 GB.
const perRound = sounds.reduce((n, s) => n + 2.65 * s.length, 0);
const scaled = [];
for (let r = 0; r * perRound < 1e9; ++r) sounds.forEach((data, i) => scaled.push({ name: `copy${r}/track${i}.wv3`, data }));
const big = join(dir, "scaled.fl4");
writeArchive(big, scaled);

const saveRounds = Number(process.env.SAVE_ROUNDS ?? 3);

// A soundtrack of long tracks: the 5-minute one twenty times (about 1 GB of
// WAV files), where each worker's file in flight is large.
const soundtrack = join(dir, "soundtrack.fl4");
{
  const [track] = readArchive(join(dir, "five.fl4"));
  writeArchive(soundtrack, Array.from({ length: 20 }, (_, i) => ({ name: `track${i}.wv3`, data: track.data })));
}

// tavrel on an archive into an empty folder (its entries' folders made
// first): seconds, and the bytes of the WAV files it wrote.
function tavrelSave(archive, entries) {
  const out = join(dir, "out");
  mkdirSync(out);
  for (const e of entries) mkdirSync(join(out, e.name.slice(0, Math.max(0, e.name.lastIndexOf("/")))), { recursive: true });
  const started = process.hrtime.bigint();
  execFileSync(tools.tavrel, [archive], { cwd: out });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  let bytes = 0;
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name));
      else bytes += statSync(join(d, e.name)).size;
    }
  };
  walk(out);
  rmSync(out, { recursive: true });
  return { seconds, bytes };
}

// Run in the page before its scripts: the longest the main thread was held
// since the last reset, as the gap between timers that ask to run every
// millisecond (both engines), and as Chromium's long tasks.
function heldWatch() {
  window.held = { gap: 0, task: 0 };
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    window.held.gap = Math.max(window.held.gap, now - last);
    last = now;
    setTimeout(tick, 1);
  };
  setTimeout(tick, 1);
  if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.held.task = Math.max(window.held.task, e.duration);
    }).observe({ type: "longtask" });
  } else {
    window.held.task = null; // no long tasks in this engine
  }
}
const resetHeld = (page) => page.evaluate(() => Object.assign(window.held, { gap: 0, task: window.held.task === null ? null : 0 }));
const held = async (page) => {
  // One more timer after the work: a gap that is still open counts.
  await new Promise((resolve) => setTimeout(resolve, 50));
  const h = await page.evaluate(() => window.held);
  return `${h.gap.toFixed(0)} ms${h.task === null ? "" : ` (long task ${h.task.toFixed(0)} ms)`}`;
};

// The zip and the folder save of `archive` (its `entries`) in the page,
// each into files that keep nothing (the bytes counted), with tavrel's run
// on it between them, `rounds` times: WAV bytes a second (medians), and the
// browser's memory on top of what it held before, sampled every 100 ms.
// The longest the main thread was held during the last zip is returned.
async function saveRates(b, engine, archive, entries, rounds) {
  const saving = await openPage(b, `(${heldWatch})(); (${() => {
    const counted = () => {
      const file = { bytes: 0, closed: false };
      window.files.push(file);
      return {
        async write(data) { file.bytes += data.byteLength ?? data.length; },
        async close() { file.closed = true; },
        async abort() {},
      };
    };
    window.files = [];
    window.showSaveFilePicker = async () => ({ createWritable: async () => counted() });
    const folder = { getDirectoryHandle: async () => folder, getFileHandle: async () => ({ createWritable: async () => counted() }) };
    window.showDirectoryPicker = async () => folder;
  }})()`);
  await chooseArchive(saving.page, archive);
  const runs = { tavrel: [], zip: [], folder: [] };
  let bytes = 0;
  let memory = 0;
  let zipHeld = "";
  for (let i = 0; i < rounds; ++i) {
    const native = tavrelSave(archive, entries);
    runs.tavrel.push(native.seconds);
    bytes = native.bytes;
    for (const [kind, button, done] of [
      ["zip", "#save-zip", () => window.files.length === 1 && window.files[0].closed],
      ["folder", "#save-folder", () => /WAV files saved/.test(document.getElementById("finished").textContent)],
    ]) {
      await saving.page.evaluate(() => {
        window.files = [];
        document.getElementById("finished").textContent = "";
      });
      await resetHeld(saving.page);
      const pid = b.process().pid;
      const before = treeRss(pid);
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, treeRss(pid))), 100);
      const started = process.hrtime.bigint();
      await saving.page.click(button);
      await saving.page.waitForFunction(done, { timeout: 600000, polling: 50 });
      runs[kind].push(Number(process.hrtime.bigint() - started) / 1e9);
      clearInterval(sampler);
      memory = Math.max(memory, peak - before);
      if (kind === "zip") zipHeld = await held(saving.page);
    }
  }
  const cores = await saving.page.evaluate(() => navigator.hardwareConcurrency);
  await saving.page.close();
  const rate = (kind) => bytes / 1e6 / median(runs[kind]);
  const shown = (kind) => `${rate(kind).toFixed(0)} MB/s (${(rate(kind) / rate("tavrel")).toFixed(2)} of tavrel's)`;
  console.log(`${engine.padEnd(8)} ${basename(archive)}, ${(bytes / 1e9).toFixed(2)} GB of WAV files, median of ${rounds}: tavrel ${rate("tavrel").toFixed(0)} MB/s, zip ${shown("zip")}, folder ${shown("folder")}; browser memory during the saves at most ${(memory / 1e6).toFixed(0)} MB above before, with ${cores} workers`);
  return zipHeld;
}

// The resident memory of the browser and all its processes, in bytes.
function treeRss(pid) {
  const children = new Map();
  const rss = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
      rss.set(Number(name), Number(fields[21]) * 4096);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (p) => {
    total += rss.get(p) ?? 0;
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return total;
}

for (const engine of ["chromium", "firefox"]) {
  const b = await launch(engine);
  const opened = await openPage(b);
  let started = Date.now();
  await chooseArchive(opened.page, many);
  const listMs = Date.now() - started;
  await opened.page.close();
  console.log(`${engine.padEnd(8)} list 20,000 entries: ${(listMs / 1000).toFixed(1)} s`);
  const zipHeld = await saveRates(b, engine, big, scaled, saveRounds);
  await saveRates(b, engine, soundtrack, [], 1);

  // The main thread held longest: listing, drawing rows as the reader
  // scrolls, preparing the 5-minute track.
  const watched = await openPage(b, heldWatch);
  const p = watched.page;
  await resetHeld(p);
  await chooseArchive(p, many);
  const listHeld = await held(p);
  await resetHeld(p);
  for (let i = 0; i < 5; ++i) {
    const rows = await p.$$eval("#entries tbody tr", (trs) => trs.length);
    await p.evaluate(() => document.getElementById("more").scrollIntoView());
    await p.waitForFunction((n) => document.querySelectorAll("#entries tbody tr").length > n, {}, rows);
  }
  const drawHeld = await held(p);
  await chooseArchive(p, join(dir, "five.fl4"));
  await resetHeld(p);
  await p.$eval("tr[data-index='0'] button.play", (button) => button.click());
  await p.waitForSelector("body[data-decoded]");
  const prepareHeld = await held(p);
  await p.close();

  // The 1 GB zip downloaded, made in memory, and (where the browser keeps
  // files for the page) in the page's storage: the browser's memory on top
  // of what it held before, sampled every 100 ms.
  const downloaded = {};
  for (const where of ["memory", "storage"]) {
    const noStorage = where === "memory" ? "delete StorageManager.prototype.getDirectory;" : "";
    const opened = await openPage(b, `(${heldWatch})(); delete window.showSaveFilePicker; ${noStorage}`);
    await chooseArchive(opened.page, big);
    const downloads = scratch("bench-zip");
    const { next } = await downloadsInto(opened.page, downloads);
    const pid = b.process().pid;
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const before = treeRss(pid);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, treeRss(pid))), 100);
    await resetHeld(opened.page);
    started = Date.now();
    const done = next();
    await opened.page.click("#save-zip");
    const saved = await done;
    const ms = Date.now() - started;
    clearInterval(sampler);
    downloaded[where] = { saved, ms, above: peak - before, before, held: await held(opened.page) };
    rmSync(downloads, { recursive: true });
    await opened.page.close();
  }
  await b.close();
  console.log(`${engine.padEnd(8)} main thread held at most: listing ${listHeld}; drawing rows ${drawHeld}; playing a 5-minute stereo track (click to decoded) ${prepareHeld}; zip into a file ${zipHeld}; zip downloaded, made in memory ${downloaded.memory.held}, in storage ${downloaded.storage.held}`);
  for (const [where, d] of Object.entries(downloaded)) {
    console.log(`${engine.padEnd(8)} zip of the 1 GB of WAV files made in ${where} and downloaded (${d.saved}): ${(d.ms / 1000).toFixed(1)} s, browser memory ${(d.above / 1e9).toFixed(2)} GB above the ${(d.before / 1e9).toFixed(2)} GB before`);
  }
}
rmSync(dir, { recursive: true });
