// The page in each state a user meets (empty, listing, listed, playing, a
// track replaced, a hostile archive): nothing hidden is rendered, every
// control shown does something, axe-core finds no WCAG 2.1 A or AA fault;
// and what the page does around the tool's output: names that Windows would
// take elsewhere, the answer of the latest request, a worker that fails,
// putting a replaced track back, parallel encodes, language, keyboard.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { execFileSync, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  chooseArchive, downloadsInto, engine, filesUnder, launch, makeCases, openPage, pageLines, runTavrel,
  scratch, tools, writeArchive, wv5aLong, wv5aSound,
} from "./support.mjs";

const limit = 180000;
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
let cases;
let browser;
let hostile;
let many;
let long;
let big;
before(async () => {
  cases = makeCases();
  // A sound tavrel decodes (kit.fl4's first entry, mono WV3.0) under names
  // that a zip or Windows would take elsewhere.
  const mono = readFileSync(join(cases, "kit.fl4")).subarray(28, 28 + 2918);
  hostile = join(cases, "hostile.fl4");
  writeArchive(hostile, [
    "ok.wv3", "bgm\\title.wv3", "..\\..\\x.wv3", "C:\\win\\x.wv3", "\\\\srv\\x.wv3", "con.wv3",
    "\xB1".repeat(100) + ".wv3",  // 100 half-width katakana: 300 bytes of UTF-8
    "Title.wv3",
  ].map((name) => ({ name, data: mono })).concat([
    { name: "title.wv5", data: wv5aSound },  // another file on Linux, the same name to Windows
  ]));
  many = join(cases, "many.fl4");
  const entries = [];
  for (let i = 0; i < 20000; ++i) entries.push({ name: `bgm/track${String(i).padStart(5, "0")}.wv5`, data: wv5aSound });
  writeArchive(many, entries);
  // A track of 16 MiB of samples, decoded in 32 stretches or more.
  long = join(cases, "long.fl4");
  writeArchive(long, [{ name: "long.wv5", data: wv5aLong(8 << 20) }]);
  // 24 tracks of 64 MiB of samples each: a zip of 1.5 GiB.
  big = join(cases, "big.fl4");
  writeArchive(big, Array.from({ length: 24 }, (_, i) => ({ name: `big${i}.wv5`, data: wv5aLong(32 << 20) })));
  browser = await launch();
});
after(async () => {
  await browser?.close();
  if (cases) rmSync(cases, { recursive: true, force: true });
});

// Clicks in the page itself: a row drawn again between finding a button and
// clicking it (the track ended) leaves no stale element to click.
const press = (page, selector) => page.$eval(selector, (b) => b.click());

// What is wrong with the page as it is now: hidden elements rendered, shown
// controls with nothing behind them, and axe-core's WCAG 2.1 A/AA violations.
async function faults(page) {
  const shown = await page.evaluate(() => {
    const bad = [];
    const rendered = (el) => el.getClientRects().length > 0;
    for (const el of document.querySelectorAll("[hidden]")) {
      if (rendered(el)) bad.push(`hidden but rendered: ${el.id || el.tagName}`);
    }
    for (const c of document.querySelectorAll("button, input, label.button, select, a[href]")) {
      if (!rendered(c) || c.disabled) continue;
      const does = c.tagName === "LABEL" ? Boolean(c.control?.onchange)
        : c.tagName === "INPUT" || c.tagName === "SELECT" ? Boolean(c.onchange || c.oninput) : Boolean(c.onclick);
      if (!does) bad.push(`does nothing: ${c.id || c.textContent}`);
    }
    return bad;
  });
  await page.evaluate(axeSource);
  const axe = await page.evaluate(async () => {
    const tags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  return [...shown, ...axe];
}

describe("every state", { timeout: limit }, () => {
  for (const scheme of ["light", "dark"]) {
    test(`in ${scheme}: nothing hidden shown, no dead control, no WCAG 2.1 A/AA violation`, async (t) => {
      // Firefox prefers dark only when told so at its start: a browser of its own.
      const own = engine === "firefox" && scheme === "dark" ? await launch(engine, { dark: true }) : null;
      t.after(() => own?.close());
      // The hostile archive after a replacement: asked whether to drop it, yes.
      const { page, errors } = await openPage(own ?? browser, () => (window.confirm = () => true));
      if (!own && scheme === "dark") await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
      assert.equal(await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), scheme === "dark");
      const seen = {};
      seen.empty = await faults(page);
      await (await page.$("#archive-input")).uploadFile(many);
      await page.waitForSelector("#entries tbody tr");
      seen.listing = await faults(page);
      await page.waitForSelector("body[data-listed]", { timeout: 60000 });
      await chooseArchive(page, join(cases, "kit.fl4"));
      seen.listed = await faults(page);
      await page.click("tr[data-index='1'] button[aria-label^='Play']");
      await page.waitForSelector("body[data-playable]");
      seen.playing = await faults(page);
      await (await page.$("#wav-input")).uploadFile(join(cases, "tune", "stereo.wav"));
      await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
      seen.replaced = await faults(page);
      await chooseArchive(page, hostile);
      seen.hostile = await faults(page);
      for (const [state, found] of Object.entries(seen)) assert.deepEqual(found, [], state);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("Firefox and others without a folder picker show no folder button", async () => {
    const { page } = await openPage(browser, () => delete window.showDirectoryPicker);
    await chooseArchive(page, join(cases, "kit.fl4"));
    assert.equal(await page.$("#save-folder"), null);
    await page.close();
  });
});

describe("large archives", { timeout: limit }, () => {
  test("20,000 entries: listed with the page answering, rows drawn as the reader scrolls", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, many);
    assert.equal(await page.$eval("#verdict", (v) => v.textContent), "many.fl4：20000 files");
    const drawn = () => page.$$eval("#entries tbody tr", (trs) => trs.length);
    const first = await drawn();
    assert.ok(first > 0 && first < 20000, String(first));
    await page.evaluate(() => document.getElementById("more").scrollIntoView());
    await page.waitForFunction((n) => document.querySelectorAll("#entries tbody tr").length > n, {}, first);
    const last = await page.$eval("#entries tbody tr:last-child td", (td) => td.textContent);
    assert.equal(last, `bgm/track${String((await drawn()) - 1).padStart(5, "0")}.wv5`);
    await page.close();
  });
});

describe("progress and memory", { timeout: limit }, () => {
  test("a long track: the status region's bar shows the fraction decoded, and it sounds long before the end", async () => {
    const { page } = await openPage(browser, () => {
      // The bar as it was when the first sound started.
      window.barAtStart = null;
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...a) {
        const bar = document.getElementById("progress");
        window.barAtStart ??= [bar.value, bar.max];
        return start.apply(this, a);
      };
    });
    await chooseArchive(page, long);
    await page.evaluate(() => {
      window.seen = [];
      const bar = document.getElementById("progress");
      new MutationObserver(() => {
        if (!bar.hidden && bar.hasAttribute("value")) window.seen.push([bar.value, bar.max, bar.getAttribute("aria-label")]);
      }).observe(bar, { attributes: true });
    });
    await press(page, "tr[data-index='0'] button.play");
    await page.waitForSelector("body[data-decoded]");
    const seen = await page.evaluate(() => window.seen);
    const between = seen.filter(([done, total]) => done > 0 && done < total);
    assert.ok(between.length >= 10, JSON.stringify(seen));
    for (const [done, total, label] of seen) {
      assert.equal(total, 16 << 20);
      assert.equal(label, `Decoding long.wv5: ${Math.floor((100 * done) / total)}%`);
    }
    // Its first stretch of 32 or more sounds while the rest decode.
    const [done, total] = await page.evaluate(() => window.barAtStart);
    assert.ok(done > 0 && done <= total / 32, `${done} of ${total}`);
    assert.equal(await page.$eval("#progress", (p) => p.closest("[aria-live='polite']")?.id), "status");
    await page.close();
  });

  test("a zip held in memory over 1 GiB: the page asks first, and a No builds nothing", async () => {
    const { page } = await openPage(browser, () => {
      delete window.showSaveFilePicker;
      delete StorageManager.prototype.getDirectory; // no storage of the page's own either
      window.asked = [];
      window.confirm = (question) => {
        window.asked.push(question);
        return false;
      };
      // The decodes asked of the workers, each a WAV file the zip would hold.
      window.decodes = 0;
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (msg, ...rest) {
        if (msg?.type === "decode") ++window.decodes;
        return post.call(this, msg, ...rest);
      };
    });
    await chooseArchive(page, big);
    await page.click("#save-zip");
    const after = await page.evaluate(() => ({
      asked: window.asked,
      decodes: window.decodes,
      progress: document.getElementById("progress").hidden,
      status: document.getElementById("status-text").textContent,
      ready: !document.getElementById("save-zip").disabled,
    }));
    assert.deepEqual(after, {
      asked: ["This zip file holds 1.5 GiB, which this browser keeps in memory until it is saved. Make it?"],
      decodes: 0,
      progress: true,
      status: "",
      ready: true,
    });
    await page.close();
  });
});

describe("saves on every core, within their bounds", { timeout: limit }, () => {
  // Run before the page's scripts: `cores` reported, the decodes asked of
  // workers counted, and the file the user picks, whose writes wait while
  // window.holdWrites is set, counting the bytes written.
  const saveWatch = (cores) => `(${(n) => {
    Object.defineProperty(navigator, "hardwareConcurrency", { get: () => n });
    window.decodes = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (msg, ...rest) {
      if (msg?.type === "decode") ++window.decodes;
      return post.call(this, msg, ...rest);
    };
    window.zip = { bytes: 0, closed: false, aborted: false };
    window.holdWrites = false;
    window.showSaveFilePicker = async () => ({
      createWritable: async () => ({
        async write(data) {
          while (window.holdWrites) await new Promise((resolve) => setTimeout(resolve, 10));
          window.zip.bytes += data.byteLength;
        },
        async close() { window.zip.closed = true; },
        async abort() { window.zip.aborted = true; },
      }),
    });
  }})(${cores})`;

  // 24 files of 64 MiB: one a worker, and no more than 256 MiB together,
  // are decoded while the first one's write waits.
  for (const [cores, ahead] of [[2, 2], [8, 4]]) {
    test(`with ${cores} cores, ${ahead} files of 64 MiB are decoded ahead of a write that waits, no more`, async () => {
      const { page } = await openPage(browser, saveWatch(cores));
      await chooseArchive(page, big);
      await page.evaluate(() => (window.holdWrites = true));
      await page.click("#save-zip");
      await page.waitForFunction((n) => window.decodes >= n && window.zip.bytes === 0, {}, ahead);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(await page.evaluate(() => window.decodes), ahead);
      await page.click("#cancel");
      await page.evaluate(() => (window.holdWrites = false));
      await page.waitForFunction(() => window.zip.aborted);
      await page.close();
    });
  }

  test("a file larger than that is decoded alone, and saved", async () => {
    const huge = join(cases, "huge.fl4");
    writeArchive(huge, [{ name: "huge.wv5", data: wv5aLong(130 << 20) }, { name: "small.wv5", data: wv5aSound }]);
    const { page } = await openPage(browser, saveWatch(4));
    await chooseArchive(page, huge);
    await page.click("#save-zip");
    await page.waitForFunction(() => window.zip.closed || window.zip.aborted, { timeout: 60000 });
    const zip = await page.evaluate(() => window.zip);
    assert.equal(zip.aborted, false);
    // Both files, each with its headers: 260 MiB and 50 bytes of WAV files.
    assert.ok(zip.bytes > (260 << 20) + 94 && zip.bytes < (260 << 20) + 1000, String(zip.bytes));
    assert.equal(await page.evaluate(() => window.decodes), 2);
    await page.close();
  });
});

describe("names a zip or Windows would take elsewhere", { timeout: limit }, () => {
  test("rows end as tavrel's lines, and saves hold only what Windows writes in the folder, under names it takes", async () => {
    const expected = runTavrel(hostile);
    const { page } = await openPage(browser, () => delete window.showSaveFilePicker);
    await chooseArchive(page, hostile);
    assert.deepEqual(await pageLines(page), expected.lines);
    const rows = await page.$$eval("#entries tbody tr", (trs) => trs.map((tr) => ({
      play: tr.querySelector("button[aria-label^='Play']") !== null,
      save: tr.querySelector("button[aria-label^='Save']") !== null,
      note: tr.querySelector(".save-note")?.textContent ?? "",
    })));
    const left = (why) => ({ play: true, save: false, note: why });
    const kept = { play: true, save: true, note: "" };
    assert.deepEqual(rows, [
      kept, kept,
      left("on Windows this name leads outside the folder (.., a drive or a network path): left out of saves"),
      left("on Windows this name leads outside the folder (.., a drive or a network path): left out of saves"),
      left("on Windows this name leads outside the folder (.., a drive or a network path): left out of saves"),
      { play: true, save: true, note: "saved as con_.wav: Windows refuses this name, or another file of the save has it" },
      left("a part of its name is longer than 255 bytes, which no common file system takes: left out of saves"),
      kept,
      { play: true, save: true, note: "saved as title (2).wav: Windows refuses this name, or another file of the save has it" },
    ]);
    const downloads = scratch("hostile-zip");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.click("#save-zip");
    assert.equal(await done, "hostile.zip");
    const listing = execFileSync("unzip", ["-Z1", join(downloads, "hostile.zip")]).toString().trim().split("\n");
    assert.deepEqual(listing.sort(), ["Title.wav", "bgm/title.wav", "con_.wav", "ok.wav", "title (2).wav"]);
    const unpacked = join(downloads, "unpacked");
    mkdirSync(unpacked);
    execFileSync("unzip", ["-q", join(downloads, "hostile.zip"), "-d", unpacked]);
    const got = filesUnder(unpacked);
    assert.ok(got.get("ok.wav").equals(expected.files.get("ok.wav")));
    assert.ok(got.get(join("bgm", "title.wav")).equals(expected.files.get("bgm\\title.wav")));
    assert.ok(got.get("con_.wav").equals(expected.files.get("con.wav")));
    assert.ok(got.get("Title.wav").equals(expected.files.get("Title.wav")));
    assert.ok(got.get("title (2).wav").equals(expected.files.get("title.wav")));
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});

describe("the latest request wins", { timeout: limit }, () => {
  // Counts the sounds started and not stopped.
  const countSources = () => {
    window.sounding = 0;
    const start = AudioBufferSourceNode.prototype.start;
    const stop = AudioBufferSourceNode.prototype.stop;
    AudioBufferSourceNode.prototype.start = function (...a) {
      ++window.sounding;
      this.addEventListener("ended", () => --window.sounding, { once: true });
      return start.apply(this, a);
    };
    AudioBufferSourceNode.prototype.stop = function (...a) { return stop.apply(this, a); };
  };

  test("Play on one track then another before it is decoded plays the second only", async () => {
    const { page } = await openPage(browser, countSources);
    await chooseArchive(page, join(cases, "sample.fl4"));
    await page.evaluate(() => {
      document.querySelector("tr[data-index='1'] button.play").click();
      document.querySelector("tr[data-index='2'] button.play").click();
    });
    const second = await page.$eval("tr[data-index='2']", (tr) => tr.dataset.output);
    await page.waitForSelector("body[data-playable]");
    await new Promise((resolve) => setTimeout(resolve, 500));  // the first answer, dropped
    assert.equal(await page.evaluate(() => document.body.dataset.playable), second);
    assert.equal(await page.evaluate(() => window.sounding), 1);
    assert.deepEqual(await page.$$eval("tr.playing", (trs) => trs.map((tr) => tr.dataset.index)), ["2"]);
    await page.close();
  });

  test("another archive stops the player and clears it", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "sample.fl4"));
    await page.click("tr[data-index='1'] button.play");
    await page.waitForSelector("body[data-playable]");
    await chooseArchive(page, join(cases, "kit.fl4"));
    const player = await page.evaluate(() => ({
      hidden: document.getElementById("player").hidden,
      track: document.getElementById("track").textContent,
      time: document.getElementById("time").textContent,
      button: document.getElementById("play-pause").getAttribute("aria-label"),
    }));
    assert.deepEqual(player, { hidden: true, track: "", time: "0:00.0 / 0:00.0", button: "Play" });
    await page.close();
  });

  test("a worker that fails answers every request it holds: the rows say so", async () => {
    // Encodes sent to a worker are held there, never answered.
    const { page } = await openPage(browser, () => {
      window.workers = [];
      const Real = window.Worker;
      window.Worker = class extends Real {
        constructor(...a) {
          super(...a);
          window.workers.push(this);
        }
        postMessage(msg, ...rest) {
          if (msg?.type !== "encode") super.postMessage(msg, ...rest);
        }
      };
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    await (await page.$("#wav-input")).uploadFile(join(cases, "tune", "stereo.wav"), join(cases, "tune", "mono.five.wav"));
    await page.waitForFunction(() => document.querySelectorAll(".pack-note").length === 2);
    await page.evaluate(() => {
      for (const w of window.workers.slice(2)) w.dispatchEvent(new ErrorEvent("error", { message: "stopped here" }));
    });
    await page.waitForFunction(() => document.querySelectorAll(".pack-note .bad").length === 2);
    const notes = await page.$$eval(".pack-note .bad", (s) => s.map((x) => x.textContent));
    assert.deepEqual(notes.sort(), [
      "mono.five.wav: the page's worker stopped (stopped here)",
      "stereo.wav: the page's worker stopped (stopped here)",
    ]);
    assert.equal(await page.$eval("#status-text", (s) => s.textContent), "");
    await page.close();
  });
});

describe("replaced tracks", { timeout: limit }, () => {
  // tavrel-pack's archive for the inputs, and what tavrel writes from it.
  function packed(inputs) {
    const dir = scratch("pack");
    copyFileSync(join(cases, "kit.fl4"), join(dir, "kit.fl4"));
    for (const name of inputs) copyFileSync(join(cases, "tune", name), join(dir, name));
    const run = spawnSync(tools.pack, ["out.fl4", "--from", "kit.fl4", ...inputs], { cwd: dir });
    assert.equal(run.status, 0, run.stderr.toString());
    const out = readFileSync(join(dir, "out.fl4"));
    const files = runTavrel(join(dir, "out.fl4"), ["bgm/deep"]).files;
    rmSync(dir, { recursive: true });
    return { out, files };
  }

  test("a replaced row plays and saves the replacement, and can be put back", async () => {
    const expected = packed(["stereo.wav"]);
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    const before = await page.$eval("tr[data-index='3'] .status", (s) => s.textContent);
    await (await page.$("#wav-input")).uploadFile(join(cases, "tune", "stereo.wav"));
    await page.waitForSelector("tr[data-index='3'][data-replaced='true']");
    const wav = expected.files.get("stereo.wav");
    // stereo.wav replaces stereo.wv5, the later of the two entries of that file.
    const channels = wav.readUInt16LE(22);
    const rate = wav.readUInt32LE(24);
    const frames = wav.readUInt32LE(40) / 2 / channels;
    const length = `0:${(frames / rate).toFixed(1).padStart(4, "0")}`;
    assert.equal(await page.$eval("tr[data-index='3'] .status", (s) => s.textContent), `${channels} ch, ${rate} Hz, ${length}`);
    await press(page, "tr[data-index='3'] button.play");
    await page.waitForSelector("body[data-playable]");
    assert.equal((await page.$eval("#time", (s) => s.textContent)).split(" / ")[1], length);
    const downloads = scratch("replaced");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await press(page, "tr[data-index='3'] button.save");
    assert.equal(await done, "stereo.wav");
    assert.ok(readFileSync(join(downloads, "stereo.wav")).equals(wav));
    rmSync(downloads, { recursive: true });
    await press(page, "tr[data-index='3'] button.put-back");
    assert.equal(await page.$eval("tr[data-index='3']", (tr) => tr.dataset.replaced), "false");
    assert.equal(await page.$eval("tr[data-index='3'] .status", (s) => s.textContent), before);
    assert.equal(await page.$("tr[data-index='3'] .pack-note"), null);
    assert.equal(await page.$eval("#save-archive", (b) => b.disabled), true);
    await page.close();
  });

  test("a zip holds the replaced rows' sounds, decoded where their entries are kept, as tavrel extracts them", async () => {
    const inputs = ["stereo.wav", "mono.five.wav"];
    const expected = packed(inputs);
    const { page } = await openPage(browser, () => {
      delete window.showSaveFilePicker;
      delete StorageManager.prototype.getDirectory;
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    await (await page.$("#wav-input")).uploadFile(...inputs.map((n) => join(cases, "tune", n)));
    await page.waitForFunction((n) => document.querySelectorAll("tr[data-replaced='true']").length === n, {}, inputs.length);
    const downloads = scratch("replaced-zip");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.click("#save-zip");
    assert.equal(await done, "kit.zip");
    const unpacked = join(downloads, "unpacked");
    mkdirSync(unpacked);
    execFileSync("unzip", ["-q", join(downloads, "kit.zip"), "-d", unpacked]);
    for (const name of [...inputs, "mono.wav"]) {
      assert.ok(readFileSync(join(unpacked, name)).equals(expected.files.get(name)), name);
    }
    rmSync(downloads, { recursive: true });
    await page.close();
  });

  for (const cores of [1, 4]) {
    test(`with ${cores} core(s): as many encoders as cores and tracks, tavrel-pack's archive`, async () => {
      const inputs = ["stereo.wav", "mono.five.wav"];
      const expected = packed(inputs);
      const { page } = await openPage(browser, `Object.defineProperty(navigator, "hardwareConcurrency", { get: () => ${cores} })`);
      await chooseArchive(page, join(cases, "kit.fl4"));
      await (await page.$("#wav-input")).uploadFile(...inputs.map((n) => join(cases, "tune", n)));
      await page.waitForFunction((n) => document.querySelectorAll("tr[data-replaced='true']").length === n, {}, inputs.length);
      assert.equal(await page.evaluate(() => document.body.dataset.encoders), String(Math.min(cores, inputs.length)));
      const downloads = scratch("cores");
      const { next } = await downloadsInto(page, downloads);
      const done = next();
      await page.click("#save-archive");
      assert.equal(await done, "kit.new.fl4");
      assert.ok(readFileSync(join(downloads, "kit.new.fl4")).equals(expected.out));
      rmSync(downloads, { recursive: true });
      await page.close();
    });
  }
});

describe("language and keyboard", { timeout: limit }, () => {
  test("Japanese first in the browser's languages gives a Japanese frame; the switch is remembered", async () => {
    const { page } = await openPage(browser, () => {
      Object.defineProperty(navigator, "languages", { get: () => ["ja-JP", "en-US"] });
      if (!sessionStorage.getItem("kept")) localStorage.removeItem("tavrel.language");
      sessionStorage.setItem("kept", "1");
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    assert.equal(await page.$eval("html", (h) => h.lang), "ja");
    assert.equal(await page.$eval("#save-zip", (b) => b.textContent), "すべて zip で保存");
    // The console's own texts stay, explained in the frame's language.
    assert.equal(await page.$eval("#finished", (p) => p.textContent), "終了しました.");
    assert.match(await page.$eval("#legend", (l) => l.textContent), /すべてのエントリーを読みました/);
    await page.click("#language");
    assert.equal(await page.$eval("#save-zip", (b) => b.textContent), "Save all as zip");
    assert.match(await page.$eval("#legend", (l) => l.textContent), /every entry was read/);
    await page.reload();
    assert.equal(await page.$eval("html", (h) => h.lang), "en");
    await page.close();
  });

  test("the table by keyboard: Tab to Play, Space plays and pauses, arrows seek; choosers show focus", async () => {
    const { page } = await openPage(browser);
    await page.focus("#archive-input");
    const outline = await page.$eval("#archive-label", (l) => getComputedStyle(l).outlineStyle);
    assert.equal(outline, "solid");
    await chooseArchive(page, join(cases, "sample.fl4"));
    await page.focus("tr[data-index='1'] button.play");
    await page.keyboard.press(" ");
    await page.waitForSelector("body[data-playable]");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label")?.startsWith("Pause"));
    await page.keyboard.press(" ");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label")?.startsWith("Play"));
    const at = async () => {
      const [m, s] = (await page.$eval("#time", (t) => t.textContent.split(" / ")[0])).split(":");
      return 60 * Number(m) + Number(s);
    };
    const paused = await at();
    await page.keyboard.press("ArrowRight");
    const later = await at();
    assert.ok(later > paused, `${later} after ${paused}`);
    await page.keyboard.press("ArrowLeft");
    assert.ok((await at()) < later);
    await page.close();
  });
});
