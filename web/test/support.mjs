// What the page's tests share: the native tools' output to compare with, and
// a headless browser that opens the page from disk: Chromium, or Firefox when
// TAVREL_BROWSER=firefox (driven through WebDriver BiDi).
import { execFileSync } from "node:child_process";
import {
  copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const release = process.env.TAVREL_RELEASE ?? join(root, "build/release");
export const tools = {
  tavrel: join(release, "tavrel"),
  pack: join(release, "tavrel-pack"),
  makeSample: join(release, "tools/make_sample"),
  makeCases: join(release, "tools/make_web_cases"),
};
export const pageUrl = pathToFileURL(process.env.TAVREL_PAGE ?? join(root, "build/web/tavrel.html")).href;

export function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), `tavrel-web-${prefix}-`));
}

// The archives of the test kit, and the sample archive as `make sample` makes it.
export function makeCases() {
  const dir = scratch("cases");
  execFileSync(tools.makeCases, [dir]);
  const sample = join(dir, "sample");
  execFileSync(tools.makeSample, [sample]);
  // The tune's file names are code page 932 bytes: the shell passes them on.
  execFileSync("sh", ["-c", 'exec "$0" ../sample.fl4 --from base.fl4 tune/*.wav', tools.pack], {
    cwd: sample,
  });
  return dir;
}

// The files under `dir` (but `except`, at its top) and their bytes.
export function filesUnder(dir, except = null) {
  const out = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (relative(dir, p) !== except) out.set(relative(dir, p), readFileSync(p));
    }
  };
  walk(dir);
  return out;
}

// Runs tavrel on a copy of `archive` in a fresh folder (the folders that
// entry names need made beforehand) with a UTF-8 locale: its console lines,
// decoded from code page 932, and the WAV files it wrote. `inPlace`: in the
// archive's own folder, which holds nothing else, without a copy.
export function runTavrel(archive, folders = [], { inPlace = false } = {}) {
  const name = basename(archive);
  const dir = inPlace ? dirname(archive) : scratch("tavrel");
  if (!inPlace) copyFileSync(archive, join(dir, name));
  for (const f of folders) mkdirSync(join(dir, f), { recursive: true });
  const stdout = execFileSync(tools.tavrel, [name], {
    cwd: dir,
    env: { ...process.env, LANG: "C.UTF-8", LC_ALL: "C.UTF-8" },
  });
  const lines = new TextDecoder("shift_jis").decode(stdout).split("\n");
  lines.pop();  // after the last line end
  const files = filesUnder(dir, name);
  if (!inPlace) rmSync(dir, { recursive: true });
  // The banner's two lines are the tool's own; a console shows control bytes as '?'.
  return { lines: lines.slice(2).map((l) => l.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?")), files };
}

export const engine = process.env.TAVREL_BROWSER ?? "chromium";
if (!["chromium", "firefox"].includes(engine)) throw new Error(`TAVREL_BROWSER=${engine}: chromium or firefox`);

// Firefox saves every download into one folder of the browser's own, which
// downloadsInto watches: each browser's, by the browser.
const firefoxDownloads = new WeakMap();

// `which`: the engine, TAVREL_BROWSER's by default (the benchmark runs both).
// `dark`: Firefox prefers a dark colour scheme in its pages; puppeteer
// emulates media features through the DevTools protocol only, which
// Chromium alone speaks, so Firefox is told at its start.
export async function launch(which = engine, { dark = false } = {}) {
  const profile = scratch("profile");
  let browser;
  let downloads = null;
  if (which === "firefox") {
    downloads = scratch("firefox-downloads");
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.FIREFOX ?? "/usr/bin/firefox-esr",
      headless: true,
      userDataDir: profile,
      extraPrefsFirefox: {
        "browser.download.folderList": 2,
        "browser.download.dir": downloads,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.start_downloads_in_tmp_dir": false,
        "browser.download.alwaysOpenPanel": false,
        "browser.download.open_pdf_attachments_inline": false,
        "browser.helperApps.neverAsk.saveToDisk": "audio/wav,audio/x-wav,application/zip,application/octet-stream",
        "media.autoplay.default": 0,
        "media.autoplay.blocking_policy": 0,
        "dom.disable_open_during_load": false,
        // 0: dark, 1: light, 2: the browser's theme.
        ...(dark ? { "layout.css.prefers-color-scheme.content-override": 0 } : {}),
      },
    });
    firefoxDownloads.set(browser, downloads);
  } else {
    const args = [
      "--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-default-apps",
      "--autoplay-policy=no-user-gesture-required", `--user-data-dir=${profile}`,
    ];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    browser = await puppeteer.launch({
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args,
    });
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
    if (downloads) rmSync(downloads, { recursive: true, force: true, maxRetries: 5 });
  };
  return browser;
}

// A new page on the built file, with every request that is not for the page
// itself, a blob or a data URL noted in `requests`.
// `before`: a function run in the page before its scripts (to stand in for
// what the browser offers, or take it away).
export async function openPage(browser, before = null) {
  const page = await browser.newPage();
  if (before) await page.evaluateOnNewDocument(before);
  const requests = [];
  const errors = [];
  page.on("request", (r) => {
    if (r.url() !== pageUrl && !/^(blob|data):/.test(r.url())) requests.push(r.url());
  });
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(pageUrl);
  return { page, requests, errors };
}

export async function chooseArchive(page, path) {
  await page.evaluate(() => delete document.body.dataset.listed);
  const input = await page.$("#archive-input");
  await input.uploadFile(path);
  await page.waitForSelector("body[data-listed]", { timeout: 60000 });
}

// What the page shows, as console lines: the verdict, one line per row with
// the tool's ending for an entry that cannot be decoded, the closing line.
export async function pageLines(page) {
  return page.evaluate(() => {
    const lines = [document.getElementById("verdict").textContent];
    for (const tr of document.querySelectorAll("#entries tbody tr")) {
      const [name, offset, size, result] = tr.cells;
      const endings = { cannotDecode: " - デコードできません.", cannotWrite: " - 書き込めません." };
      const ending = endings[result.dataset.ending] ?? "";
      lines.push(`  ${name.textContent}  Offset=${offset.textContent}, Size=${size.textContent}${ending}`);
    }
    const finished = document.getElementById("finished").textContent;
    if (finished) lines.push(finished);
    return lines;
  });
}

// Downloads go into `dir`; next() resolves with the file's name once one is
// complete (null when the browser cancelled it).
export async function downloadsInto(page, dir) {
  if (firefoxDownloads.has(page.browser())) return firefoxDownloadsInto(firefoxDownloads.get(page.browser()), dir);
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true });
  const waiting = new Map();
  const names = new Map();
  cdp.on("Browser.downloadWillBegin", (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state === "completed" || e.state === "canceled") {
      const next = waiting.get("next");
      waiting.delete("next");
      next?.(e.state === "completed" ? names.get(e.guid) : null);
    }
  });
  return {
    next: () => new Promise((resolve) => waiting.set("next", resolve)),
  };
}

// Firefox: the first file to appear complete in its downloads folder (no
// ".part" beside it, its size the same twice running), moved into `dir`.
function firefoxDownloadsInto(from, dir) {
  const next = async () => {
    const started = Date.now();
    let last = null;
    while (Date.now() - started < 120000) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const names = readdirSync(from);
      const done = names.filter((n) => !n.endsWith(".part") && !names.includes(`${n}.part`));
      if (done.length === 0) {
        last = null;
        continue;
      }
      const name = done[0];
      // Firefox may rename or remove a file of its own between the listing
      // and this look at it: then the folder is listed again.
      let size;
      try {
        size = statSync(join(from, name)).size;
      } catch (e) {
        if (e.code !== "ENOENT") throw e;
        last = null;
        continue;
      }
      if (last?.name === name && last.size === size && size > 0) {
        renameSync(join(from, name), join(dir, name));
        return name;
      }
      last = { name, size };
    }
    return null;
  };
  return { next };
}

// Writes an FL4.0 archive of `entries` ({ name: bytes as a latin1 string,
// data: bytes }) to `path`: the 28-byte header, the entries from byte 28
// (data_base 28), a 3072-byte footer, then the directory.
export function writeArchive(path, entries) {
  const body = [];
  const dir = [];
  let at = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, "latin1");
    const record = Buffer.alloc(9);
    record.writeUInt32LE(at, 0);
    record.writeUInt32LE(e.data.length, 4);
    record[8] = name.length;
    dir.push(record, name);
    body.push(Buffer.from(e.data));
    at += e.data.length;
  }
  const head = Buffer.alloc(28);
  head.write("FL4.0\0", "latin1");
  head.writeUInt16LE(28, 8);
  head.writeUInt32LE(3072, 10);
  head.writeUInt32LE(28 + at, 14);
  head.writeUInt32LE(entries.length, 18);
  writeFileSync(path, Buffer.concat([head, ...body, Buffer.alloc(3072), ...dir]));
}

// The entries of the FL4.0 archive at `path`, as writeArchive takes them:
// { name (latin1), data }.
export function readArchive(path) {
  const bytes = readFileSync(path);
  const base = bytes.readUInt16LE(8);
  let at = bytes.readUInt32LE(14) + bytes.readUInt32LE(10);  // after the footer
  const entries = [];
  for (let i = bytes.readUInt32LE(18); i > 0; --i) {
    const offset = bytes.readUInt32LE(at);
    const size = bytes.readUInt32LE(at + 4);
    const length = bytes[at + 8];
    entries.push({ name: bytes.toString("latin1", at + 9, at + 9 + length), data: bytes.subarray(base + offset, base + offset + size) });
    at += 9 + length;
  }
  return entries;
}

// A 44,100 Hz WV5A sound of `frames` frames of `channels` channels, each
// channel 1, 2, 3, ... (repeats of delta index 1), in 4 bytes for every
// 65,535 samples. With more than one channel a first run of one sample
// makes every stretch of 512 KiB end inside a frame.
export function wv5aLong(frames, channels = 1) {
  const runs = [];
  for (let left = frames * channels, first = channels > 1; left > 0; first = false) {
    const n = first ? 1 : Math.min(left, 65535);
    runs.push(3, n & 0xff, n >>> 8, 1);
    left -= n;
  }
  const head = Buffer.alloc(18);
  head.write("WV5A", "latin1");
  head.writeUInt16LE(channels, 4);
  head.writeUInt32LE(44100, 6);
  head.writeUInt32LE(frames, 10);
  head.writeInt32LE(runs.length / 4, 14);
  return Buffer.concat([head, Buffer.from(runs)]);
}

// A WV5A sound: mono, 22050 Hz, 3 frames: one literal run of deltas 1, 2, 3.
export const wv5aSound = Buffer.from([
  ..."WV5A".split("").map((c) => c.charCodeAt(0)), 1, 0, 0x22, 0x56, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 3, 1, 2, 3,
]);
