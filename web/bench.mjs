// The page's decoding speed: a 60 s stereo WV3.0 track (the synthesised
// tune), from the click on Play to a sound that can start, against the native
// tool (medians of ROUNDS runs, default 7); then, in Chromium and in Firefox,
// the time to list 20,000 entries and to make the zip file of the sample
// scaled to 1 GB of WAV files (written to a file that keeps nothing, so the
// figure is the page's own work).   node web/bench.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { readFileSync } from "node:fs";
import { chooseArchive, launch, openPage, scratch, tools, writeArchive, wv5aSound } from "./test/support.mjs";

const rounds = Number(process.env.ROUNDS ?? 7);
const dir = scratch("bench");
execFileSync(join(tools.makeSample, "../make_tune"), [join(dir, "tune.wav"), "60", "2", "44100"]);
execFileSync(tools.pack, ["tune.fl4", "--format", "wv3", "tune.wav"], { cwd: dir });
rmSync(join(dir, "tune.wav"));
// The same track under two names, so that every Play decodes it again.
{
  const tune = readFileSync(join(dir, "tune.fl4"));
  const at = tune.readUInt32LE(14) + tune.readUInt32LE(10);
  const track = tune.subarray(tune.readUInt16LE(8) + tune.readUInt32LE(at), tune.readUInt16LE(8) + tune.readUInt32LE(at) + tune.readUInt32LE(at + 4));
  writeArchive(join(dir, "twice.fl4"), [{ name: "a.wv3", data: track }, { name: "b.wv3", data: track }]);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Native, each run into an empty folder: the whole tool (reading, decoding,
// writing the file), and the least program around the same decoders.
const timed = (program) => {
  const runs = [];
  for (let i = 0; i < rounds; ++i) {
    const out = join(dir, `out-${i}`);
    mkdirSync(out);
    const started = process.hrtime.bigint();
    execFileSync(program, ["../tune.fl4"], { cwd: out });
    runs.push(Number(process.hrtime.bigint() - started) / 1e6);
    rmSync(out, { recursive: true });
  }
  return median(runs);
};
const native = timed(tools.tavrel);
const minimal = timed(join(tools.makeSample, "../minimal_extract"));

const browser = await launch();
const { page } = await openPage(browser);
await chooseArchive(page, join(dir, "twice.fl4"));
const page_runs = [];
for (let i = 0; i < rounds; ++i) {
  // The track's two rows in turn: Play on the one playing would pause it.
  await page.evaluate(() => delete document.body.dataset.playable);
  await page.$eval(`tr[data-index='${i % 2}'] button.play`, (b) => b.click());
  await page.waitForSelector("body[data-playable]");
  page_runs.push(await page.evaluate(() => window.tavrelTimings));
  await page.click("#play-pause");
}
await browser.close();

const m = (key) => median(page_runs.map((r) => r[key]));
const row = (what, ms) => console.log(`${what.padEnd(46)} ${ms.toFixed(1).padStart(8)} ms`);
console.log(`60 s stereo WV3.0, 44100 Hz, median of ${rounds}`);
row("native tavrel, whole run (read, decode, write)", native);
row("native minimal_extract, same decoders", minimal);
row("page: module decode (read + decode)", m("moduleMs"));
row("page: samples to channels and waveform", m("samplesMs"));
row("page: click to playable sound", m("clickToPlayableMs"));
console.log(`page module decode / native minimal_extract: ${(m("moduleMs") / minimal).toFixed(2)}`);
console.log(`page click-to-playable / native tavrel run: ${(m("clickToPlayableMs") / native).toFixed(2)}`);

// 20,000 entries, and the sample's sounds again and again up to 1 GB of WAV files.
const many = join(dir, "many.fl4");
const entries = [];
for (let i = 0; i < 20000; ++i) entries.push({ name: `bgm/track${String(i).padStart(5, "0")}.wv5`, data: wv5aSound });
writeArchive(many, entries);
const sampleDir = join(dir, "sample");
execFileSync(tools.makeSample, [sampleDir]);
execFileSync("sh", ["-c", 'exec "$0" ../sample.fl4 --from base.fl4 tune/*.wav', tools.pack], { cwd: sampleDir });
const sample = readFileSync(join(dir, "sample.fl4"));
const sounds = [];
{
  const count = sample.readUInt32LE(18);
  const base = sample.readUInt16LE(8);
  let at = sample.readUInt32LE(14) + sample.readUInt32LE(10);  // after the footer
  for (let i = 0; i < count; ++i) {
    const offset = sample.readUInt32LE(at);
    const size = sample.readUInt32LE(at + 4);
    const length = sample[at + 8];
    const name = sample.toString("latin1", at + 9, at + 9 + length);
    at += 9 + length;
    if (/\.wv[35]$/.test(name)) sounds.push(sample.subarray(base + offset, base + offset + size));
  }
}
// The sample's WAV files are about 2.65 times its entries: enough copies for 1 GB.
const perRound = sounds.reduce((n, s) => n + 2.65 * s.length, 0);
const scaled = [];
for (let r = 0; r * perRound < 1e9; ++r) sounds.forEach((data, i) => scaled.push({ name: `copy${r}/track${i}.wv3`, data }));
const big = join(dir, "scaled.fl4");
writeArchive(big, scaled);

for (const engine of ["chromium", "firefox"]) {
  const b = await launch(engine);
  const opened = await openPage(b);
  let started = Date.now();
  await chooseArchive(opened.page, many);
  const listMs = Date.now() - started;
  await opened.page.close();
  const zipped = await openPage(b, () => {
    window.zipBytes = -1;
    window.showSaveFilePicker = async () => ({
      async createWritable() {
        let n = 0;
        return {
          async write(data) { n += data.byteLength ?? data.length; },
          async close() { window.zipBytes = n; },
          async abort() {},
        };
      },
    });
  });
  await chooseArchive(zipped.page, big);
  started = Date.now();
  await zipped.page.click("#save-zip");
  await zipped.page.waitForFunction(() => window.zipBytes >= 0, { timeout: 600000, polling: 200 });
  const zipMs = Date.now() - started;
  const bytes = await zipped.page.evaluate(() => window.zipBytes);
  await b.close();
  console.log(`${engine.padEnd(8)} list 20,000 entries: ${(listMs / 1000).toFixed(1)} s; zip of ${scaled.length} entries, ${(bytes / 1e9).toFixed(2)} GB: ${(zipMs / 1000).toFixed(1)} s (${(bytes / 1e6 / (zipMs / 1000)).toFixed(0)} MB/s)`);
}
rmSync(dir, { recursive: true });
