// The page's decoding speed: a 60 s stereo WV3.0 track (the synthesised
// tune), from the click on Play to a sound that can start, against the native
// tool. Prints medians of ROUNDS runs (default 7).   node web/bench.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chooseArchive, launch, openPage, scratch, tools } from "./test/support.mjs";

const rounds = Number(process.env.ROUNDS ?? 7);
const dir = scratch("bench");
execFileSync(join(tools.makeSample, "../make_tune"), [join(dir, "tune.wav"), "60", "2", "44100"]);
execFileSync(tools.pack, ["tune.fl4", "--format", "wv3", "tune.wav"], { cwd: dir });
rmSync(join(dir, "tune.wav"));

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
await chooseArchive(page, join(dir, "tune.fl4"));
const page_runs = [];
for (let i = 0; i < rounds; ++i) {
  await page.evaluate(() => delete document.body.dataset.playable);
  await page.click("tr[data-index='0'] button[aria-label^='Play']");
  await page.waitForSelector("body[data-playable]");
  page_runs.push(await page.evaluate(() => window.tavrelTimings));
  await page.click("#play-pause");
}
await browser.close();
rmSync(dir, { recursive: true });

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
