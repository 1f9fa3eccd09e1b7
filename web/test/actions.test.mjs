// What a user does to the page in any order, and what it must never cost:
// drops of any files, another archive while work runs, dialogs and focus,
// the slider's keys, the frame in Japanese, sounds too large to hold, and
// long work done in stretches so that the page answers throughout.
import assert from "node:assert/strict";
import { copyFileSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  chooseArchive, downloadsInto, launch, makeCases, openPage, readArchive, runTavrel, scratch, tools, writeArchive,
  wv5aLong,
} from "./support.mjs";

const limit = 180000;
let cases;
let browser;
let long;
let notes;
let streams;
let streamed;
before(async () => {
  cases = makeCases();
  // 8 Mi mono frames at 44,100 Hz: 3:10.2 long, 16 MiB of samples.
  long = join(cases, "long.fl4");
  writeArchive(long, [{ name: "long.wv5", data: wv5aLong(8 << 20) }]);
  // Tracks of many stretches: 3 Mi stereo frames of WV5A (1:11.3), whose
  // stretches end inside a frame, and 20 s of the tune as stereo WV3.0.
  execFileSync(join(tools.makeSample, "../make_tune"), [join(cases, "tune20.wav"), "20", "2", "44100"]);
  execFileSync(tools.pack, ["tune20.fl4", "--format", "wv3", "tune20.wav"], { cwd: cases });
  streams = join(cases, "streams.fl4");
  writeArchive(streams, [
    { name: "ramp.wv5", data: wv5aLong(3 << 20, 2) },
    { name: "tune.wv3", data: readArchive(join(cases, "tune20.fl4"))[0].data },
  ]);
  streamed = runTavrel(streams).files;
  notes = join(cases, "notes.txt");
  writeFileSync(notes, "not an archive\n");
  browser = await launch();
});
after(async () => {
  await browser?.close();
  if (cases) rmSync(cases, { recursive: true, force: true });
});

const tune = (name) => join(cases, "tune", name);

// Run before the page's scripts: the questions it asks are noted and
// answered with window.answer; uncaught errors and promises nobody handled
// are noted too.
function watch() {
  window.asked = [];
  window.answer = true;
  window.confirm = (question) => {
    window.asked.push(question);
    return window.answer;
  };
  window.uncaught = [];
  window.addEventListener("error", (e) => window.uncaught.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.uncaught.push(String(e.reason?.message ?? e.reason)));
}

// Drops the files at `paths` on the page, as a user drags them there.
async function drop(page, ...paths) {
  const input = await page.evaluateHandle(() => {
    const i = document.createElement("input");
    i.type = "file";
    i.multiple = true;
    i.style.cssText = "position: fixed; top: 0; left: 0; opacity: 0";
    document.body.append(i);
    return i;
  });
  await input.uploadFile(...paths);
  await page.evaluate((i) => {
    const data = new DataTransfer();
    for (const f of i.files) data.items.add(f);
    i.remove();
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, input);
}

const replaced = (page) => page.$$eval("tr[data-replaced='true']", (trs) => trs.map((tr) => tr.dataset.output).sort());
const verdict = (page) => page.$eval("#verdict", (v) => v.textContent);
const message = (page) => page.$eval("#message", (m) => m.textContent);
const said = (page, pattern) =>
  page.waitForFunction((p) => new RegExp(p).test(document.getElementById("message").textContent), {}, pattern.source);

describe("a drop loses nothing", { timeout: limit }, () => {
  test("files that are no archive are named and left; the archive and its replacements stay", async () => {
    const { page } = await openPage(browser, watch);
    await chooseArchive(page, join(cases, "kit.fl4"));
    await (await page.$("#wav-input")).uploadFile(tune("stereo.wav"));
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    // A text file, and an FL4.0 header that tavrel refuses.
    await drop(page, notes, join(cases, "not_fl4.fl4"));
    await said(page, /Left as they are/);
    assert.equal(await message(page), "Left as they are: notes.txt, not_fl4.fl4 (neither a WAV file nor an FL4.0 archive the page lists).");
    assert.equal(await verdict(page), "kit.fl4：16 files");
    assert.deepEqual(await replaced(page), ["stereo.wav"]);
    // A WAV file with one of them: the WAV file replaces its track.
    await drop(page, notes, tune("mono.five.wav"));
    await page.waitForSelector("tr[data-output='mono.five.wav'][data-replaced='true']");
    assert.match(await message(page), /^Left as they are: notes\.txt /);
    assert.deepEqual(await replaced(page), ["mono.five.wav", "stereo.wav"]);
    assert.deepEqual(await page.evaluate(() => [window.asked, window.uncaught]), [[], []]);
    await page.close();
  });

  test("a dropped archive opens, asked first while replacements are pending; its WAV files replace its tracks", async () => {
    const { page } = await openPage(browser, watch);
    await drop(page, tune("stereo.wav"));
    await said(page, /open an archive first/);
    await chooseArchive(page, join(cases, "kit.fl4"));
    await (await page.$("#wav-input")).uploadFile(tune("stereo.wav"));
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    const question = "1 replaced track(s) not yet saved as an archive will be dropped. Open sample.fl4 anyway?";
    // No: nothing changes.
    await page.evaluate(() => (window.answer = false));
    await drop(page, join(cases, "sample.fl4"), tune("mono.five.wav"));
    await said(page, /was not opened/);
    assert.equal(await message(page), "sample.fl4 was not opened; the archive and its replacements are as they were.\n"
      + "The WAV files dropped with it are left as well: mono.five.wav.");
    assert.equal(await verdict(page), "kit.fl4：16 files");
    assert.deepEqual(await replaced(page), ["stereo.wav"]);
    // The chooser asks the same.
    const input = await page.$("#archive-input");
    await input.uploadFile(join(cases, "sample.fl4"));
    await said(page, /was not opened/);
    assert.deepEqual(await replaced(page), ["stereo.wav"]);
    assert.deepEqual(await page.evaluate(() => window.asked), [question, question]);
    // Yes: the dropped archive opens.
    await page.evaluate(() => {
      window.answer = true;
      delete document.body.dataset.listed;
    });
    await drop(page, join(cases, "sample.fl4"));
    await page.waitForSelector("body[data-listed]");
    assert.match(await verdict(page), /^sample\.fl4：/);
    assert.deepEqual(await replaced(page), []);
    // An archive and a WAV file for it, with nothing pending: no question.
    await page.evaluate(() => delete document.body.dataset.listed);
    await drop(page, tune("stereo.wav"), join(cases, "kit.fl4"));
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    assert.equal(await verdict(page), "kit.fl4：16 files");
    assert.deepEqual(await page.evaluate(() => [window.asked.length, window.uncaught]), [3, []]);
    await page.close();
  });
});

// The file and folder the user would pick: writes wait while window.holdWrites is set.
function pickers() {
  window.holdWrites = false;
  window.written = [];
  const writable = (name) => {
    const file = { name, closed: false, aborted: false };
    window.written.push(file);
    return {
      async write() {
        while (window.holdWrites) await new Promise((resolve) => setTimeout(resolve, 10));
      },
      async close() { file.closed = true; },
      async abort() { file.aborted = true; },
    };
  };
  window.showSaveFilePicker = async ({ suggestedName }) => ({ createWritable: async () => writable(suggestedName) });
  const folder = (path) => ({
    getDirectoryHandle: async (name) => folder(`${path}${name}/`),
    getFileHandle: async (name) => ({ createWritable: async () => writable(path + name) }),
  });
  window.showDirectoryPicker = async () => folder("");
}

describe("controls follow the archive shown", { timeout: limit }, () => {
  for (const button of ["save-zip", "save-folder"]) {
    test(`another archive while #${button} runs: the save stops, asked first, and both saves work for the new one`, async () => {
      const { page } = await openPage(browser, `(${watch})(); (${pickers})()`);
      await chooseArchive(page, join(cases, "kit.fl4"));
      await page.evaluate(() => (window.holdWrites = true));
      await page.click(`#${button}`);
      await page.waitForSelector("#cancel:not([hidden])");
      await chooseArchive(page, join(cases, "sample.fl4"));
      await page.evaluate(() => (window.holdWrites = false));
      const buttons = () => page.$$eval("#save-zip, #save-folder", (bs) => bs.map((b) => [b.id, b.disabled]));
      assert.deepEqual(await buttons(), [["save-folder", false], ["save-zip", false]]);
      assert.deepEqual(await page.evaluate(() => window.asked), ["A save of this archive is running and will stop. Open sample.fl4 anyway?"]);
      await page.click("#save-zip");
      await page.waitForFunction(() => window.written.some((f) => f.name === "sample.zip" && f.closed));
      assert.deepEqual(await buttons(), [["save-folder", false], ["save-zip", false]]);
      assert.deepEqual(await page.evaluate(() => window.uncaught), []);
      await page.close();
    });
  }

  test("the zip and folder saves wait for the saves the module settles over every row, and say why where it could not", async () => {
    // The lister's last answer, which holds the settled saves, waits while
    // window.plan is "hold"; with "lost" it comes as when the module had no
    // memory to settle them.
    const { page } = await openPage(browser, `(${watch})(); (${pickers})(); (${() => {
      window.plan = "hold";
      window.heldPlan = null;
      const Real = window.Worker;
      window.Worker = class extends Real {
        set onmessage(f) {
          super.onmessage = (e) => {
            if (e.data?.type !== "opened" || !Array.isArray(e.data.saves)) f(e);
            else if (window.plan === "hold") window.heldPlan = () => f(e);
            else f({ data: { ...e.data, saves: null } });
          };
        }
      };
    }})()`);
    const buttons = () => page.$$eval("#save-zip, #save-folder", (bs) => bs.map((b) => [b.id, b.disabled]));
    await (await page.$("#archive-input")).uploadFile(join(cases, "kit.fl4"));
    await page.waitForFunction(() => window.heldPlan !== null && document.querySelectorAll("#entries tbody tr").length === 16);
    assert.deepEqual(await buttons(), [["save-folder", true], ["save-zip", true]]);
    await page.evaluate(() => window.heldPlan());
    await page.waitForSelector("body[data-listed]");
    assert.deepEqual(await buttons(), [["save-folder", false], ["save-zip", false]]);
    await page.evaluate(() => (window.plan = "lost"));
    await chooseArchive(page, join(cases, "sample.fl4"));
    for (const button of ["save-zip", "save-folder"]) {
      await page.evaluate(() => (document.getElementById("message").textContent = ""));
      await page.click(`#${button}`);
      await said(page, /^Not enough memory/);
    }
    assert.equal(await message(page),
      "Not enough memory to give every file of the archive a name of its own: nothing is saved into a zip file or a folder.");
    assert.deepEqual(await page.evaluate(() => [window.written, window.uncaught]), [[], []]);
    await page.close();
  });

  test("a second archive chosen before the first one's workers answer throws nothing", async () => {
    // Every worker's answers wait while window.hold is set.
    const { page, errors } = await openPage(browser, `(${watch})(); (${() => {
      window.hold = false;
      window.held = [];
      const Real = window.Worker;
      window.Worker = class extends Real {
        set onmessage(f) {
          super.onmessage = (e) => (window.hold ? window.held.push(() => f(e)) : f(e));
        }
      };
    }})()`);
    await page.evaluate(() => (window.hold = true));
    const input = await page.$("#archive-input");
    await input.uploadFile(join(cases, "sample.fl4"));
    await page.waitForFunction(() => document.getElementById("caption").textContent.includes("sample.fl4"));
    await chooseArchiveHeld(page, join(cases, "kit.fl4"));
    assert.equal(await verdict(page), "kit.fl4：16 files");
    assert.deepEqual(await page.evaluate(() => window.uncaught), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test("a putting-back worker that stopped while idle: the next WAV files go to another", { timeout: limit }, async () => {
  const { page } = await openPage(browser, `(${watch})(); (${() => {
    window.workers = [];
    const Real = window.Worker;
    window.Worker = class extends Real {
      constructor(...a) {
        super(...a);
        window.workers.push(this);
      }
    };
  }})()`);
  await chooseArchive(page, join(cases, "kit.fl4"));
  await (await page.$("#wav-input")).uploadFile(tune("stereo.wav"));
  await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
  // The lister, the decoder, then the one encoder: it stops.
  await page.evaluate(() => window.workers[2].dispatchEvent(new ErrorEvent("error", { message: "stopped here" })));
  await (await page.$("#wav-input")).uploadFile(tune("mono.five.wav"));
  await page.waitForSelector("tr[data-output='mono.five.wav'][data-replaced='true']");
  assert.deepEqual(await replaced(page), ["mono.five.wav", "stereo.wav"]);
  assert.equal(await message(page), "");
  await page.close();
});

// Chooses an archive while workers' answers are held, then lets them through.
async function chooseArchiveHeld(page, path) {
  await page.evaluate(() => delete document.body.dataset.listed);
  await (await page.$("#archive-input")).uploadFile(path);
  await page.evaluate(() => {
    window.hold = false;
    for (const f of window.held.splice(0)) f();
  });
  await page.waitForSelector("body[data-listed]", { timeout: 60000 });
}

describe("a save's worker that stops", { timeout: limit }, () => {
  // Two cores; the worker asked to decode the entry at window.failAt stops
  // there instead, as one does that runs out of memory.
  const stops = () => {
    Object.defineProperty(navigator, "hardwareConcurrency", { get: () => 2 });
    delete window.showSaveFilePicker;
    delete StorageManager.prototype.getDirectory;
    window.failAt = -1;
    const Real = window.Worker;
    window.Worker = class extends Real {
      postMessage(msg, ...rest) {
        if (msg?.type === "decode" && msg.offset === window.failAt) {
          setTimeout(() => this.dispatchEvent(new ErrorEvent("error", { message: "stopped here" })));
          return undefined;
        }
        return super.postMessage(msg, ...rest);
      }
    };
  };

  for (const save of ["zip", "folder"]) {
    test(`in a ${save} save: its file's row says so, and another worker saves the rest`, async () => {
      const { page } = await openPage(browser, `(${watch})(); (${pickers})(); (${stops})()`);
      await chooseArchive(page, join(cases, "kit.fl4"));
      const files = await page.$$eval("#entries tbody tr", (trs) => trs.filter((tr) => tr.querySelector("button.save"))
        .map((tr) => tr.dataset.savePath));
      await page.$eval("tr[data-output='mono.wav'] .offset", (td) => (window.failAt = Number(td.textContent)));
      const downloads = scratch("stopped");
      const { next } = await downloadsInto(page, downloads);
      let written;
      if (save === "zip") {
        const done = next();
        await page.click("#save-zip");
        assert.equal(await done, "kit.zip");
        written = execFileSync("unzip", ["-Z1", join(downloads, "kit.zip")], { env: { ...process.env, LC_ALL: "C.UTF-8" } })
          .toString().trim().split("\n");
      } else {
        await page.click("#save-folder");
        await page.waitForFunction(() => /WAV files saved/.test(document.getElementById("finished").textContent));
        written = await page.evaluate(() => window.written.filter((f) => f.closed).map((f) => f.name));
      }
      assert.deepEqual(written.sort(), [...new Set(files)].filter((f) => f !== "mono.wav").sort());
      assert.equal(await page.$eval("tr[data-output='mono.wav'] .save-error", (s) => s.textContent),
        "Not saved: the page's worker stopped (stopped here)");
      assert.equal(await page.$$eval(".save-error", (s) => s.length), 1);
      assert.deepEqual(await page.evaluate(() => window.uncaught), []);
      rmSync(downloads, { recursive: true });
      await page.close();
    });
  }
});

describe("focus comes back", { timeout: limit }, () => {
  test("to the save after its Cancel, to the row after Replace… and a file chosen, to Save archive after it", async () => {
    const { page } = await openPage(browser, `(${watch})(); (${pickers})()`);
    await chooseArchive(page, join(cases, "kit.fl4"));
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el?.id || `${el?.closest("tr")?.dataset.output ?? el?.tagName} ${el?.className}`;
    });
    await page.evaluate(() => (window.holdWrites = true));
    await page.focus("#save-zip");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#cancel:not([hidden])");
    await page.focus("#cancel");
    await page.keyboard.press("Enter");
    await page.evaluate(() => (window.holdWrites = false));
    await page.waitForFunction(() => document.getElementById("status-text").textContent === "Cancelled.");
    assert.equal(await focused(), "save-zip");

    await page.focus("tr[data-output='stereo.wav'] button.replace");
    // The browser is told to hand the chooser to the test before the key goes.
    const choosing = page.waitForFileChooser();
    await page.evaluate(() => 0);
    await page.keyboard.press("Enter");
    await (await choosing).accept([tune("stereo.wav")]);
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    assert.equal(await focused(), "stereo.wav put-back");

    const downloads = scratch("focus");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.focus("#save-archive");
    await page.keyboard.press("Enter");
    assert.equal(await done, "kit.new.fl4");
    await page.waitForFunction(() => /saved as/.test(document.getElementById("status-text").textContent));
    assert.equal(await focused(), "save-archive");
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});

describe("the player", { timeout: limit }, () => {
  test("End and Home on the position slider seek; at the end the track stays there until Play", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, long);
    await page.$eval("tr[data-index='0'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable]");
    const shown = () => page.evaluate(() => [
      document.getElementById("time").textContent, document.getElementById("play-pause").getAttribute("aria-label"),
    ]);
    const at = async () => {
      const [m, s] = (await shown())[0].split(" / ")[0].split(":");
      return 60 * Number(m) + Number(s);
    };
    await page.focus("#seek");
    await page.keyboard.press("End");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await shown(), ["3:10.2 / 3:10.2", "Play"]);
    await page.keyboard.press("Home");
    assert.deepEqual(await shown(), ["0:00.0 / 3:10.2", "Play"]);
    // Playing, End stops it at the end; Play starts it again.
    await page.click("#play-pause");
    await page.focus("#seek");
    await page.keyboard.press("End");
    assert.deepEqual(await shown(), ["3:10.2 / 3:10.2", "Play"]);
    await page.click("#play-pause");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok((await at()) < 5, (await shown())[0]);
    assert.equal((await shown())[1], "Pause");
    // Halfway through, playing: Home goes back to the start and plays on.
    await page.$eval("#seek", (s) => {
      s.value = "500";
      s.dispatchEvent(new Event("input"));
    });
    assert.ok((await at()) > 90, (await shown())[0]);
    await page.focus("#seek");
    await page.keyboard.press("Home");
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.ok((await at()) < 5, (await shown())[0]);
    assert.equal((await shown())[1], "Pause");
    await page.close();
  });

  // The browser refuses the sound's memory, as it does for some GiB of
  // samples: for every stretch, or for the first one only (the later ones
  // it would take bring no sound back).
  for (const refused of [Infinity, 1]) {
    test(`Play on a sound the browser cannot hold (refused ${refused === 1 ? "once" : "always"}) says why, marks no row and throws nothing`, async () => {
      const { page, errors } = await openPage(browser, `(${watch})(); (${(times) => {
        const context = window.BaseAudioContext ?? window.AudioContext;
        const make = context.prototype.createBuffer;
        let refusals = 0;
        context.prototype.createBuffer = function (...a) {
          if (refusals++ < times) throw new RangeError("Array buffer allocation failed");
          return make.apply(this, a);
        };
      }})(${refused})`);
      await chooseArchive(page, long);
      await page.$eval("tr[data-index='0'] button.play", (b) => b.click());
      await said(page, /cannot be played here/);
      await new Promise((resolve) => setTimeout(resolve, 500)); // the decode's other stretches
      assert.equal(await message(page), "long.wv5 cannot be played here: its samples are more than this browser holds as a sound.");
      const after = await page.evaluate(() => ({
        playing: document.querySelectorAll("tr.playing, tr[aria-current]").length,
        player: document.getElementById("player").hidden,
        progress: document.getElementById("progress").hidden,
        playable: document.body.dataset.playable ?? null,
        uncaught: window.uncaught,
      }));
      assert.deepEqual(after, { playing: 0, player: true, progress: true, playable: null, uncaught: [] });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// Run before the page's scripts: every sound started is noted in
// window.started ({ node, buffer, when, offset, stopped, rate: the
// context's }), the decodes asked of workers in window.decodes; the stretches a worker sends for one decode after the
// first window.letThrough wait, with the answers that follow them, until
// window.release().
function soundWatch() {
  window.started = [];
  const { start, stop } = AudioBufferSourceNode.prototype;
  AudioBufferSourceNode.prototype.start = function (when = 0, offset = 0, ...rest) {
    window.started.push({ node: this, buffer: this.buffer, when, offset, stopped: false, rate: this.context.sampleRate });
    return start.call(this, when, offset, ...rest);
  };
  AudioBufferSourceNode.prototype.stop = function (...rest) {
    for (const s of window.started) if (s.node === this) s.stopped = true;
    return stop.apply(this, rest);
  };
  window.letThrough = Infinity;
  const workers = [];
  window.release = () => {
    window.letThrough = Infinity;
    for (const w of workers) {
      Object.assign(w, { holding: false, passed: 0 });
      for (const f of w.held.splice(0)) f();
    }
  };
  window.decodes = 0;
  const Real = window.Worker;
  window.Worker = class extends Real {
    postMessage(msg, ...rest) {
      if (msg?.type === "decode") ++window.decodes;
      return super.postMessage(msg, ...rest);
    }

    set onmessage(f) {
      const w = { passed: 0, holding: false, held: [] };
      workers.push(w);
      super.onmessage = (e) => {
        const type = e.data?.type;
        if (type === "stretch" && w.passed >= window.letThrough) w.holding = true;
        if (w.holding && (type === "stretch" || type === "decoded")) {
          w.held.push(() => f(e));
          return;
        }
        if (type === "stretch") ++w.passed;
        if (type === "decoded") w.passed = 0;
        f(e);
      };
    }
  };
}

// The sounds started and not stopped, in the order they play: how many,
// their first offsets, the largest gap or overlap between one's end and
// the next one's start (seconds), the rates (the context's and the
// sound's), and their samples as 16-bit values: how many and a hash.
const live = (page) => page.evaluate(() => {
  const sounds = window.started.filter((s) => !s.stopped).sort((a, b) => a.when - b.when);
  let hash = 0;
  let samples = 0;
  let gap = 0;
  sounds.forEach((s, k) => {
    const b = s.buffer;
    const before = sounds[k - 1];
    if (before) gap = Math.max(gap, Math.abs(s.when - (before.when + before.buffer.length / before.buffer.sampleRate)));
    const channels = Array.from({ length: b.numberOfChannels }, (_, c) => b.getChannelData(c));
    for (let f = 0; f < b.length; ++f) {
      for (const data of channels) hash = (Math.imul(hash, 31) + (Math.round(data[f] * 32768) & 0xffff)) | 0;
    }
    samples += b.length * b.numberOfChannels;
  });
  return {
    count: sounds.length, offsets: sounds.slice(0, 2).map((s) => s.offset), gap, samples, hash,
    rates: [...new Set(sounds.map((s) => `${s.rate} ${s.buffer.sampleRate}`))],
  };
});

// The same hash over a WAV file's samples.
function samplesOf(wav) {
  let hash = 0;
  const samples = (wav.length - 44) / 2;
  for (let i = 0; i < samples; ++i) hash = (Math.imul(hash, 31) + wav.readUInt16LE(44 + 2 * i)) | 0;
  return { samples, hash };
}

describe("the player while it decodes", { timeout: limit }, () => {
  const playing = (page) => page.evaluate(() => ({
    button: document.getElementById("play-pause").getAttribute("aria-label"),
    time: document.getElementById("time").textContent,
    started: window.started.length,
    live: window.started.filter((s) => !s.stopped).length,
    decoded: document.body.dataset.decoded ?? null,
    bar: [document.getElementById("progress").value, document.getElementById("progress").max],
    label: document.getElementById("progress").getAttribute("aria-label"),
  }));

  for (const [track, wav] of [["ramp.wv5", "ramp.wav"], ["tune.wv3", "tune.wav"]]) {
    test(`${track}: it sounds from its first stretch while the rest decodes, each stretch then joined to the last, sample for sample tavrel's file`, async () => {
      const { page, errors } = await openPage(browser, `(${watch})(); (${soundWatch})()`);
      await chooseArchive(page, streams);
      await page.evaluate(() => (window.letThrough = 1));
      await page.$eval(`tr[data-output='${wav}'] button.play`, (b) => b.click());
      await page.waitForSelector("body[data-playable]");
      const early = await playing(page);
      assert.deepEqual([early.button, early.started, early.live, early.decoded], ["Pause", 1, 1, null]);
      const [done, total] = early.bar;
      assert.ok(done > 0 && done < total, String(early.bar));
      assert.equal(early.label, `Decoding ${track}: ${Math.floor((100 * done) / total)}%`);
      await page.evaluate(() => window.release());
      await page.waitForSelector("body[data-decoded]");
      const expected = samplesOf(streamed.get(wav));
      // Started as they came; then, paused at the start and played, all at once.
      for (const how of ["as decoded", "played again"]) {
        const played = await live(page);
        assert.ok(played.count > 4, `${how}: ${played.count}`);
        assert.deepEqual(played.offsets, [0, 0], how);
        assert.ok(played.gap < 1e-7, `${how}: stretches apart by ${played.gap} s`);
        assert.deepEqual(played.rates, ["44100 44100"], how);
        assert.deepEqual({ samples: played.samples, hash: played.hash }, expected, how);
        await page.click("#play-pause");
        await page.$eval("#seek", (s) => {
          s.value = "0";
          s.dispatchEvent(new Event("input"));
        });
        await page.click("#play-pause");
      }
      assert.deepEqual(await page.evaluate(() => window.uncaught), []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test("paused while it decodes and sought past what is decoded, it waits there, then plays on from that frame", async () => {
    const { page } = await openPage(browser, `(${watch})(); (${soundWatch})()`);
    await chooseArchive(page, streams);
    await page.evaluate(() => (window.letThrough = 2));
    await page.$eval("tr[data-output='ramp.wav'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable]");
    await page.click("#play-pause");
    const paused = await playing(page);
    assert.deepEqual([paused.button, paused.live, paused.decoded], ["Play", 0, null]);
    // Halfway: 1.5 Mi frames in, far past the two stretches decoded.
    await page.$eval("#seek", (s) => {
      s.value = "500";
      s.dispatchEvent(new Event("input"));
    });
    await page.click("#play-pause");
    const waiting = await playing(page);
    assert.deepEqual([waiting.button, waiting.time, waiting.started], ["Pause", "0:35.7 / 1:11.3", paused.started]);
    await page.evaluate(() => window.release());
    await page.waitForFunction(() => window.started.some((s) => !s.stopped));
    // Each channel of frame f holds f + 1 (16 bits): the first sound starts at frame 3 << 19.
    const first = await page.evaluate(() => {
      const s = window.started.filter((x) => !x.stopped).sort((a, b) => a.when - b.when)[0];
      const f = Math.round(s.offset * s.buffer.sampleRate);
      return [0, 1].map((c) => Math.round(s.buffer.getChannelData(c)[f] * 32768));
    });
    assert.deepEqual(first, [((3 << 19) + 1) << 16 >> 16, ((3 << 19) + 1) << 16 >> 16]);
    assert.equal((await playing(page)).button, "Pause");
    await page.close();
  });

  test("another track while one decodes plays the second alone; another archive while one decodes plays none", async () => {
    const { page } = await openPage(browser, `(${watch})(); (${soundWatch})()`);
    await chooseArchive(page, streams);
    await page.evaluate(() => (window.letThrough = 1));
    await page.$eval("tr[data-output='ramp.wav'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable='ramp.wav']");
    await page.$eval("tr[data-output='tune.wav'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable='tune.wav']");
    await page.evaluate(() => window.release());
    await page.waitForSelector("body[data-decoded='tune.wav']");
    await new Promise((resolve) => setTimeout(resolve, 300)); // the first track's stretches, dropped
    const sounding = await live(page);
    assert.deepEqual({ samples: sounding.samples, hash: sounding.hash }, samplesOf(streamed.get("tune.wav")));
    assert.deepEqual(await page.$$eval("tr.playing", (trs) => trs.map((tr) => tr.dataset.output)), ["tune.wav"]);

    await page.evaluate(() => (window.letThrough = 1));
    await page.$eval("tr[data-output='ramp.wav'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable='ramp.wav']");
    await chooseArchive(page, join(cases, "kit.fl4"));
    await page.evaluate(() => window.release());
    await new Promise((resolve) => setTimeout(resolve, 300));
    const after = await playing(page);
    assert.equal(after.live, 0);
    assert.equal(await page.$eval("#player", (p) => p.hidden), true);
    assert.deepEqual(await page.evaluate(() => window.uncaught), []);
    await page.close();
  });

  test("Save of the row playing gives tavrel's file while it decodes and once it is decoded", async () => {
    const { page } = await openPage(browser, `(${watch})(); (${soundWatch})()`);
    await chooseArchive(page, streams);
    await page.evaluate(() => (window.letThrough = 1));
    await page.$eval("tr[data-output='ramp.wav'] button.play", (b) => b.click());
    await page.waitForSelector("body[data-playable]");
    const downloads = scratch("playing-save");
    const { next } = await downloadsInto(page, downloads);
    let decodes = 0;
    for (const when of ["decoding", "decoded"]) {
      const done = next();
      await page.$eval("tr[data-output='ramp.wav'] button.save", (b) => b.click());
      assert.equal(await done, "ramp.wav", when);
      assert.ok(readFileSync(join(downloads, "ramp.wav")).equals(streamed.get("ramp.wav")), when);
      rmSync(join(downloads, "ramp.wav"));
      assert.equal((await playing(page)).decoded, when === "decoding" ? null : "ramp.wav");
      // Once decoded, the player's samples are saved: no decode again.
      if (when === "decoded") assert.equal(await page.evaluate(() => window.decodes), decodes);
      decodes = await page.evaluate(() => window.decodes);
      await page.evaluate(() => window.release());
      await page.waitForSelector("body[data-decoded]");
    }
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});

describe("the Japanese frame", { timeout: limit }, () => {
  test("is Japanese throughout, the title too; tavrel-pack's lines are explained in it; the switch redraws it all", async () => {
    const { page } = await openPage(browser, () => {
      Object.defineProperty(navigator, "languages", { get: () => ["ja-JP", "en-US"] });
      localStorage.removeItem("tavrel.language");
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    // A warning (another rate), a refusal on a row, a file matching nothing.
    await (await page.$("#wav-input")).uploadFile(tune("stereo.wav"), tune("bad.wav"));
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    const [chooser] = await Promise.all([
      page.waitForFileChooser(), page.$eval("tr[data-output='mono.wav'] button.replace", (b) => b.click()),
    ]);
    const renamed = join(scratch("renamed"), "mono.wav");
    copyFileSync(tune("bad.wav"), renamed);
    await chooser.accept([renamed]);
    await page.waitForSelector("tr[data-output='mono.wav'] .pack-note .bad");
    const seen = await page.evaluate(() => {
      const names = new Set(["kit.fl4", "stereo.wav", "bad.wav", "mono.wav"]);
      for (const tr of document.querySelectorAll("#entries tbody tr")) {
        names.add(tr.cells[0].textContent);
        names.add(tr.dataset.output);
        names.add(tr.dataset.savePath);
      }
      // The frame's texts: shown text that is not printed by the programs
      // as it is (translate="no"), every tooltip and label, the title.
      // The switch to English is in English.
      const texts = [document.title];
      const english = (el) => el.closest("[lang]")?.lang === "en";
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const el = n.parentElement;
        if (el.closest("[translate='no'], script") || english(el) || el.getClientRects().length === 0) continue;
        texts.push(n.textContent);
      }
      for (const el of document.querySelectorAll("[title], [aria-label]")) {
        if (el.getClientRects().length > 0 && !english(el)) texts.push(el.title, el.getAttribute("aria-label") ?? "");
      }
      const byLength = [...names].sort((a, b) => b.length - a.length);
      const words = new Set();
      for (let text of texts) {
        for (const name of byLength) text = text.replaceAll(name, "");
        for (const word of text.match(/[A-Za-z]+/g) ?? []) words.add(word);
      }
      const lines = [...document.querySelectorAll("[lang='en'][translate='no']")];
      return {
        title: document.title,
        english: [...words].sort(),
        lines: lines.length,
        explained: lines.filter((l) => l.nextElementSibling?.classList.contains("explained")).length,
      };
    });
    assert.equal(seen.title, "tavrel — FL4.0 の音楽をブラウザーで");
    // Names of formats, units and the programs stay.
    const kept = new Set([
      "tavrel", "pack", "FL", "WAV", "zip", "Hz", "ch", "GiB", "PCM", "CON", "NUL", "COM", "Windows", "LUFS", "dBTP",
    ]);
    assert.deepEqual(seen.english.filter((w) => !kept.has(w)), []);
    // stereo.wav's warning, the loudness of the entry it replaced and its
    // own, the row's refusal, bad.wav matching nothing.
    assert.equal(seen.lines, 5);
    assert.equal(seen.explained, 5);
    // In English, what was drawn in Japanese is drawn again.
    await page.click("#language");
    const english = await page.evaluate(() => ({
      title: document.title,
      replaced: document.querySelector("tr[data-replaced='true'] .replaced").textContent,
      explained: document.querySelectorAll(".explained").length,
    }));
    assert.deepEqual(english, { title: "tavrel — FL4.0 music in your browser", replaced: "Replaced by stereo.wav", explained: 0 });
    await page.close();
  });
});

test("the module's memory running out is said in the frame's words", { timeout: limit }, async () => {
  // A waveform of more columns than the module draws: refused as memory it
  // cannot have.
  const { page } = await openPage(browser, `(${watch})(); (${() => {
    Object.defineProperty(navigator, "languages", { get: () => ["ja-JP", "en-US"] });
    localStorage.removeItem("tavrel.language");
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (msg, ...rest) {
      return post.call(this, msg?.want === "play" ? { ...msg, columns: 1 << 17 } : msg, ...rest);
    };
  }})()`);
  await chooseArchive(page, join(cases, "kit.fl4"));
  await page.$eval("tr[data-output='mono.wav'] button.play", (b) => b.click());
  await said(page, /再生できません/);
  assert.equal(await message(page), "再生できません: ページのメモリーが足りません");
  assert.deepEqual(await page.evaluate(() => window.uncaught), []);
  await page.close();
});

describe("long work in stretches", { timeout: limit }, () => {
  test("Save on a long track shows its decode's progress, then the status region is free", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, long);
    await page.evaluate(() => {
      window.seen = [];
      const bar = document.getElementById("progress");
      new MutationObserver(() => {
        if (!bar.hidden && bar.hasAttribute("value")) window.seen.push([bar.value, bar.max, bar.getAttribute("aria-label")]);
      }).observe(bar, { attributes: true });
    });
    const downloads = scratch("long-save");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.$eval("tr[data-index='0'] button.save", (b) => b.click());
    assert.equal(await done, "long.wav");
    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.filter(([d, total]) => d > 0 && d < total).length >= 10, JSON.stringify(seen));
    for (const [d, total, label] of seen) assert.equal(label, `Decoding long.wv5: ${Math.floor((100 * d) / total)}%`);
    assert.equal(await page.$eval("#progress", (p) => p.hidden), true);
    rmSync(downloads, { recursive: true });
    await page.close();
  });

  test("rows are drawn a few at a time; a zip held in memory is made of pieces", async () => {
    const many = join(cases, "many.fl4");
    const kit = readFileSync(join(cases, "kit.fl4"));
    const sound = kit.subarray(28, 28 + 2918);
    writeArchive(many, Array.from({ length: 2000 }, (_, i) => ({ name: `t${i}.wv3`, data: sound })));
    const { page } = await openPage(browser, () => {
      // The largest bytes (not blobs) that went into one blob, and whether
      // the zip's own blob joins blobs only (its bytes already copied once).
      window.largestPart = 0;
      window.zipOfBlobs = null;
      const Real = window.Blob;
      window.Blob = class extends Real {
        constructor(parts = [], options = undefined) {
          for (const p of parts) {
            if (!(p instanceof Real)) window.largestPart = Math.max(window.largestPart, p.byteLength ?? p.length);
          }
          if (options?.type === "application/zip") window.zipOfBlobs = parts.every((p) => p instanceof Real);
          super(parts, options);
        }
      };
      delete window.showSaveFilePicker;
      delete StorageManager.prototype.getDirectory;
      // Rows the table gained at each delivery: one delivery holds the
      // changes of one task.
      window.added = [];
      document.addEventListener("DOMContentLoaded", () => {
        new MutationObserver((records) => {
          window.added.push(records.reduce((n, r) => n + r.addedNodes.length, 0));
        }).observe(document.querySelector("#entries tbody"), { childList: true });
      });
    });
    await chooseArchive(page, many);
    const added = await page.evaluate(() => window.added);
    assert.ok(added.reduce((a, b) => a + b, 0) >= 500, JSON.stringify(added));
    assert.ok(Math.max(...added) < 500, JSON.stringify(added));

    await chooseArchive(page, long);
    const downloads = scratch("pieces");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.evaluate(() => (window.largestPart = 0));
    await page.click("#save-zip");
    assert.equal(await done, "long.zip");
    // The 16 MiB track went into the zip in pieces.
    assert.ok(await page.evaluate(() => window.largestPart < 16 << 20), String(await page.evaluate(() => window.largestPart)));
    assert.equal(await page.evaluate(() => window.zipOfBlobs), true);
    execFileSync("unzip", ["-tq", join(downloads, "long.zip")]);
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});
