// The page in headless Chromium against the native tool: the same lines, the
// same WAV files, byte for byte, and no request leaving the page.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import {
  closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, writeSync,
} from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  chooseArchive, downloadsInto, engine, filesUnder, launch, makeCases, openPage, pageLines, pageUrl, runTavrel,
  scratch, tools,
} from "./support.mjs";

// No test waits for ever on a download or a page that never answers.
const limit = 180000;
let cases;
let browser;
before(async () => {
  cases = makeCases();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  if (cases) rmSync(cases, { recursive: true, force: true });
});

// Folders that entry names of kit.fl4 write into.
const folders = ["bgm/deep"];

// The name a save gives one of tavrel's files of kit.fl4: its control
// characters, which Windows refuses, as '_' (the only such names there).
const savedName = (name) => name.replace(/[\u0000-\u001f]/g, "_");

describe("listing", { timeout: limit }, () => {
  const archives = [
    "sample.fl4", "kit.fl4", "truncated.fl4", "not_fl4.fl4", "short.fl4", "no_files.fl4",
    "bad_footer.fl4", "outside.fl4", "huge_wv5a.fl4",
  ];
  for (const name of archives) {
    test(`${name} gives the tool's lines`, async () => {
      const { page, requests, errors } = await openPage(browser);
      await chooseArchive(page, join(cases, name));
      assert.deepEqual(await pageLines(page), runTavrel(join(cases, name), folders).lines);
      // Still answering: the walk ran in a worker.
      assert.equal(await page.evaluate(() => 6 * 7), 42);
      assert.deepEqual(requests, []);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// Firefox gives a page no folder as a file: there is nothing to choose.
const noFolderAsFile = engine === "firefox" && "Firefox refuses to give a folder as a file";
test("what cannot be read gives the tool's text for an archive it cannot open", { timeout: limit, skip: noFolderAsFile }, async () => {
  // A folder: the browser gives a file that cannot be read; tavrel cannot open it.
  const dir = scratch("unreadable");
  mkdirSync(join(dir, "folder.fl4"));
  const { page } = await openPage(browser);
  await chooseArchive(page, join(dir, "folder.fl4"));
  const tool = execFileSync(tools.tavrel, ["folder.fl4"], { cwd: dir });
  rmSync(dir, { recursive: true });
  const lines = new TextDecoder("shift_jis").decode(tool).split("\n");
  assert.deepEqual(await pageLines(page), [lines[2]]);
  await page.close();
});

test("served by a web server, the page works the same and asks it for nothing more", { timeout: limit }, async () => {
  const html = readFileSync(new URL(pageUrl));
  const asked = [];
  const server = createServer((request, response) => {
    asked.push(request.url);
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/tavrel.html`);
    await chooseArchive(page, join(cases, "sample.fl4"));
    assert.deepEqual(await pageLines(page), runTavrel(join(cases, "sample.fl4")).lines);
    await page.click("tr[data-index='1'] button[aria-label^='Play']");
    await page.waitForSelector("body[data-playable]");
    // Not even an icon: the page names its own.
    assert.deepEqual(asked, ["/tavrel.html"]);
    await page.close();
  } finally {
    server.close();
  }
});

describe("saving", { timeout: limit }, () => {
  for (const name of ["sample.fl4", "kit.fl4"]) {
    test(`every row of ${name} saves tavrel's WAV file`, async () => {
      const expected = runTavrel(join(cases, name), folders).files;
      // Chromium lets a tab start ten downloads in a row, then asks: a
      // fresh tab every eight.
      let opened = null;
      const fresh = async () => {
        await opened?.page.close();
        opened = await openPage(browser);
        await chooseArchive(opened.page, join(cases, name));
        opened.next = (await downloadsInto(opened.page, downloads)).next;
      };
      const downloads = scratch("downloads");
      await fresh();
      const rows = await opened.page.$$eval("#entries tbody tr", (trs) =>
        trs.map((tr) => ({ index: tr.dataset.index, saves: tr.querySelector("button[aria-label^='Save']") !== null }))
      );
      const outputs = await opened.page.$$eval("#entries tbody tr", (trs) => trs.map((tr) => tr.dataset.output));
      let saved = 0;
      for (const row of rows.filter((r) => r.saves)) {
        const output = outputs[row.index];
        // Of two entries that give one file, tavrel keeps the later.
        if (outputs.lastIndexOf(output) !== Number(row.index)) continue;
        if (saved > 0 && saved % 8 === 0) await fresh();
        const done = opened.next();
        await opened.page.click(`tr[data-index='${row.index}'] button[aria-label^='Save']`);
        const file = await done;
        // A download keeps the last part of the name a save gives it.
        assert.equal(file, savedName(output.slice(output.lastIndexOf("/") + 1)));
        assert.ok(readFileSync(join(downloads, file)).equals(expected.get(output)), output);
        rmSync(join(downloads, file));
        ++saved;
        assert.deepEqual(opened.requests, []);
      }
      assert.equal(saved, expected.size);
      rmSync(downloads, { recursive: true });
      await opened.page.close();
    });
  }

  // The zip file's bytes unpack to tavrel's files, names and bytes.
  function assertUnpacksToTavrel(zipBytes) {
    const expected = runTavrel(join(cases, "kit.fl4"), folders).files;
    const dir = scratch("zip");
    const zip = join(dir, "kit.zip");
    writeFileSync(zip, zipBytes);
    const utf8 = { env: { ...process.env, LC_ALL: "C.UTF-8" } };
    execFileSync("unzip", ["-tq", zip], utf8);
    // Each file once: of two entries that write one, the later's sound alone.
    const names = execFileSync("unzip", ["-Z1", zip], utf8).toString().trim().split("\n");
    assert.deepEqual(names.sort(), [...expected.keys()].map(savedName).sort());
    const unpacked = join(dir, "unpacked");
    mkdirSync(unpacked);
    execFileSync("unzip", ["-q", zip, "-d", unpacked], utf8);
    const got = filesUnder(unpacked);
    assert.deepEqual([...got.keys()].sort(), [...expected.keys()].map(savedName).sort());
    for (const [file, bytes] of expected) assert.ok(got.get(savedName(file)).equals(bytes), file);
    rmSync(dir, { recursive: true });
  }

  // Chromium keeps no storage for a page from disk.
  for (const kept of ["memory", "storage"]) {
    test(`Save all as zip, downloaded where no page may write a file, made in ${kept}, unpacks to tavrel's files`, {
      skip: kept === "storage" && engine === "chromium" && "Chromium keeps no files for a page from disk",
    }, async () => {
      const { page } = await openPage(browser, kept === "memory"
        ? () => {
          delete window.showSaveFilePicker;
          delete StorageManager.prototype.getDirectory;
        }
        : () => delete window.showSaveFilePicker);
      // The zip files the page keeps in its storage.
      const stored = () => page.evaluate(async () => {
        const names = [];
        for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
        return names.length;
      });
      await chooseArchive(page, join(cases, "kit.fl4"));
      const downloads = scratch("zip-download");
      const { next } = await downloadsInto(page, downloads);
      // Three saves: the page keeps the last two files (a download may still
      // read the last), and none once it is opened again.
      for (let i = 0; i < (kept === "storage" ? 3 : 1); ++i) {
        const done = next();
        await page.click("#save-zip");
        assert.equal(await done, "kit.zip");
        assertUnpacksToTavrel(readFileSync(join(downloads, "kit.zip")));
        rmSync(join(downloads, "kit.zip"));
        if (kept === "storage") assert.equal(await stored(), Math.min(i + 1, 2));
      }
      if (kept === "storage") {
        await page.reload();
        await page.waitForFunction(async () => {
          for await (const name of (await navigator.storage.getDirectory()).keys()) if (name) return false;
          return true;
        });
      }
      rmSync(downloads, { recursive: true });
      await page.close();
    });
  }

  // As many workers as cores decode the files (at most one a file); the
  // zip holds them in the order of their rows. Written into the file the
  // user picks, each file's buffer goes back to a worker for another file.
  for (const cores of [1, 3]) {
    test(`Save all as zip with ${cores} core(s): decoded by as many workers, tavrel's files in the rows' order`, async () => {
      const { page } = await openPage(browser, `(${(n) => {
        Object.defineProperty(navigator, "hardwareConcurrency", { get: () => n });
        window.made = 0;
        const Real = window.Worker;
        window.Worker = class extends Real {
          constructor(...a) {
            super(...a);
            ++window.made;
          }
        };
        window.zipFile = { chunks: [], closed: false };
        window.showSaveFilePicker = async () => ({
          createWritable: async () => ({
            // A copy: once written, the bytes are no longer the page's.
            async write(data) { window.zipFile.chunks.push(Array.from(new Uint8Array(data))); },
            async close() { window.zipFile.closed = true; },
            async abort() {},
          }),
        });
      }})(${cores})`);
      await chooseArchive(page, join(cases, "kit.fl4"));
      // Each file at the row that writes it last, which is its sound.
      const rows = await page.$$eval("#entries tbody tr", (trs) => trs.filter((tr) => tr.querySelector("button.save"))
        .map((tr) => [tr.dataset.savePath, Number(tr.dataset.index)]));
      const order = [...new Map(rows)].sort((a, b) => a[1] - b[1]).map(([path]) => path);
      const before = await page.evaluate(() => window.made);
      await page.click("#save-zip");
      await page.waitForFunction(() => window.zipFile.closed);
      assert.equal(await page.evaluate(() => window.made) - before, cores);
      const bytes = Buffer.from((await page.evaluate(() => window.zipFile.chunks)).flat());
      const dir = scratch("zip-cores");
      const zip = join(dir, "kit.zip");
      writeFileSync(zip, bytes);
      const listing = execFileSync("unzip", ["-Z1", zip], { env: { ...process.env, LC_ALL: "C.UTF-8" } }).toString().trim().split("\n");
      assert.deepEqual(listing, order);
      assertUnpacksToTavrel(bytes);
      rmSync(dir, { recursive: true });
      await page.close();
    });
  }

  test("Save all as zip streams into the file the user picks, and can be cancelled", async () => {
    // The file the user would pick: a writable that keeps what is written;
    // with `window.holdWrites` set, each write waits until it is released.
    const { page } = await openPage(browser, () => {
      window.zipFile = null;
      window.showSaveFilePicker = async ({ suggestedName }) => ({
        async createWritable() {
          const file = { name: suggestedName, chunks: [], closed: false, aborted: false };
          window.zipFile = file;
          return {
            async write(data) {
              while (window.holdWrites) await new Promise((resolve) => setTimeout(resolve, 10));
              file.chunks.push(...new Uint8Array(data));
            },
            async close() { file.closed = true; },
            async abort() { file.aborted = true; },
          };
        },
      });
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    await page.click("#save-zip");
    await page.waitForFunction(() => window.zipFile?.closed || window.zipFile?.aborted, { timeout: 60000 });
    const file = await page.evaluate(() => window.zipFile);
    assert.equal(file.name, "kit.zip");
    assert.equal(file.aborted, false);
    assertUnpacksToTavrel(Buffer.from(file.chunks));

    await page.evaluate(() => (window.holdWrites = true));
    await page.click("#save-zip");
    await page.waitForSelector("#cancel:not([hidden])");
    assert.match(await page.$eval("#status-text", (s) => s.textContent), /Making the zip file: \d+ of \d+ files/);
    await page.click("#cancel");
    await page.evaluate(() => (window.holdWrites = false));
    await page.waitForFunction(() => window.zipFile.aborted || window.zipFile.closed);
    assert.deepEqual(await page.evaluate(() => [window.zipFile.aborted, window.zipFile.closed]), [true, false]);
    assert.equal(await page.$eval("#status-text", (s) => s.textContent), "Cancelled.");
    assert.equal(await page.$eval("#cancel", (b) => b.hidden), true);
    await page.close();
  });
});

describe("saving into a folder", { timeout: limit }, () => {
  test("Save all into a folder writes tavrel's files, folders included", async () => {
    const expected = runTavrel(join(cases, "kit.fl4"), folders).files;
    // The folder the user would pick: handles that keep what is written.
    const { page } = await openPage(browser, () => {
      window.savedFiles = {};
      window.writtenTwice = [];
      const folder = (path) => ({
        async getDirectoryHandle(name, { create }) {
          if (!create) throw new Error("no such folder");
          return folder(`${path}${name}/`);
        },
        async getFileHandle(name) {
          return {
            async createWritable() {
              const chunks = [];
              return {
                async write(data) { chunks.push(new Uint8Array(data)); },
                async close() {
                  if (path + name in window.savedFiles) window.writtenTwice.push(path + name);
                  window.savedFiles[path + name] = chunks.flatMap((c) => [...c]);
                },
              };
            },
          };
        },
      });
      window.showDirectoryPicker = async () => folder("");
    });
    await chooseArchive(page, join(cases, "kit.fl4"));
    await page.click("#save-folder");
    await page.waitForFunction(() => /WAV files saved/.test(document.getElementById("finished").textContent));
    const written = await page.evaluate(() => window.savedFiles);
    assert.deepEqual(Object.keys(written).sort(), [...expected.keys()].map(savedName).sort());
    assert.deepEqual(await page.evaluate(() => window.writtenTwice), []);
    for (const [file, bytes] of expected) assert.ok(Buffer.from(written[savedName(file)]).equals(bytes), file);
    await page.close();
  });
});

describe("large archives", { timeout: limit }, () => {
  test("an entry past 4 GiB is listed and saved as tavrel does", async () => {
    // Sparse: header, footer and directory at the start, the entry's bytes
    // at 2^32 (offset 0xFFFFF000 plus data_base 0x1000).
    const kit = readFileSync(join(cases, "kit.fl4"));
    const sound = kit.subarray(28, 28 + 2918);
    const head = Buffer.alloc(28);
    head.write("FL4.0\0", "latin1");
    head.writeUInt16LE(0x1000, 8);
    head.writeUInt32LE(3072, 10);
    head.writeUInt32LE(28, 14);
    head.writeUInt32LE(1, 18);
    const record = Buffer.alloc(9);
    record.writeUInt32LE(0xfffff000, 0);
    record.writeUInt32LE(sound.length, 4);
    record[8] = 7;
    const dir = scratch("large");
    const path = join(dir, "large.fl4");
    const fd = openSync(path, "w");
    writeSync(fd, Buffer.concat([head, Buffer.alloc(3072), record, Buffer.from("far.wv3")]), 0, undefined, 0);
    writeSync(fd, sound, 0, sound.length, 2 ** 32);
    closeSync(fd);
    const expected = runTavrel(path, [], { inPlace: true });
    assert.deepEqual([...expected.files.keys()], ["far.wav"]);
    const downloads = scratch("large-downloads");
    const { page } = await openPage(browser);
    await chooseArchive(page, path);
    assert.deepEqual(await pageLines(page), expected.lines);
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.click("tr[data-index='0'] button[aria-label^='Save']");
    assert.equal(await done, "far.wav");
    assert.ok(readFileSync(join(downloads, "far.wav")).equals(expected.files.get("far.wav")));
    rmSync(dir, { recursive: true });
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});

describe("playing", { timeout: limit }, () => {
  test("a stereo track becomes a sound of the right length, drawn with its position", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    await page.click("tr[data-index='1'] button[aria-label^='Play']");
    await page.waitForSelector("body[data-playable]");
    const shown = await page.evaluate(() => ({
      track: document.getElementById("track").textContent,
      time: document.getElementById("time").textContent,
      player: !document.getElementById("player").hidden,
    }));
    assert.equal(shown.track, "stereo.wv3");
    assert.match(shown.time, / \/ 0:00\.3$/);  // 11025 frames at 44100 Hz
    assert.ok(shown.player);
    await page.click("#play-pause");
    assert.equal(await page.$eval("#play-pause", (b) => b.getAttribute("aria-label")), "Play");
    await page.close();
  });

  test("a sound no browser plays says so in one line", async () => {
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    for (const [output, line] of [
      ["odd.wav", "odd.wv5 cannot be played here: 3 channels at 100 Hz."],
      ["none.wav", "none.wv5 cannot be played here: 0 channels at 22050 Hz."],
    ]) {
      await page.evaluate(() => (document.getElementById("message").textContent = ""));
      await page.click(`tr[data-output='${output}'] button[aria-label^='Play']`);
      await page.waitForFunction(() => document.getElementById("message").textContent !== "");
      assert.equal(await page.$eval("#message", (m) => m.textContent), line);
    }
    await page.close();
  });
});

describe("putting music back", { timeout: limit }, () => {
  // tavrel-pack run in the folder of the game archive, its inputs beside it.
  function pack(args, inputs) {
    const dir = scratch("pack");
    copyFileSync(join(cases, "kit.fl4"), join(dir, "kit.fl4"));
    for (const [name, from] of inputs) copyFileSync(from, join(dir, name));
    const run = spawnSync(tools.pack, args, { cwd: dir });
    const out = existsSync(join(dir, "out.fl4")) ? readFileSync(join(dir, "out.fl4")) : null;
    rmSync(dir, { recursive: true });
    return { status: run.status, messages: run.stderr.toString().trim().split("\n"), out };
  }
  const tune = (name) => join(cases, "tune", name);
  const notes = (page) =>
    page.$$eval("#entries tbody tr", (trs) =>
      Object.fromEntries(
        trs.filter((tr) => tr.querySelector(".pack-note"))
          .map((tr) => [tr.dataset.output, [...tr.querySelectorAll(".pack-note > span")].map((s) => s.textContent)])
      )
    );

  test("WAV files matched by name give tavrel-pack's archive and warnings", async () => {
    const inputs = [["stereo.wav", tune("stereo.wav")], ["mono.five.wav", tune("mono.five.wav")]];
    const expected = pack(["out.fl4", "--from", "kit.fl4", "stereo.wav", "mono.five.wav"], inputs);
    assert.equal(expected.status, 0);
    const { page, requests } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    const input = await page.$("#wav-input");
    await input.uploadFile(tune("stereo.wav"), tune("mono.five.wav"));
    await page.waitForSelector("tr[data-output='stereo.wav'][data-replaced='true']");
    await page.waitForSelector("tr[data-output='mono.five.wav'][data-replaced='true']");
    const shown = await notes(page);
    const said = (name) => expected.messages.find((m) => m.startsWith(`tavrel-pack: ${name}:`)).replace(/^tavrel-pack: /, "");
    // stereo.wav replaces stereo.wv5 (32000 Hz), the later of the two.
    assert.deepEqual(shown["stereo.wav"], ["Replaced by stereo.wav", said("stereo.wav")]);
    assert.deepEqual(shown["mono.five.wav"], ["Replaced by mono.five.wav", said("mono.five.wav")]);
    const downloads = scratch("archive");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.click("#save-archive");
    // Never under the game archive's own name.
    assert.equal(await done, "kit.new.fl4");
    assert.ok(readFileSync(join(downloads, "kit.new.fl4")).equals(expected.out));
    assert.deepEqual(requests, []);
    rmSync(downloads, { recursive: true });
    await page.close();
  });

  // A WAV file of a 1 kHz sine `dbfs` below full scale, 16-bit.
  function sineWav(path, seconds, channels, rate, dbfs) {
    const frames = Math.round(seconds * rate);
    const data = Buffer.alloc(frames * channels * 2);
    const amplitude = 32768 * 10 ** (dbfs / 20);
    for (let f = 0; f < frames; ++f) {
      const v = Math.round(amplitude * Math.sin((2 * Math.PI * 1000 * f) / rate));
      for (let c = 0; c < channels; ++c) data.writeInt16LE(v, 2 * (f * channels + c));
    }
    const header = Buffer.alloc(44);
    header.write("RIFF", 0, "latin1");
    header.writeUInt32LE(36 + data.length, 4);
    header.write("WAVEfmt ", 8, "latin1");
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(1, 20);
    header.writeUInt16LE(channels, 22);
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * channels * 2, 28);
    header.writeUInt16LE(channels * 2, 32);
    header.writeUInt16LE(16, 34);
    header.write("data", 36, "latin1");
    header.writeUInt32LE(data.length, 40);
    writeFileSync(path, Buffer.concat([header, data]));
    return path;
  }
  // The fit's controls set as a user sets them, each change given.
  async function choose(page, choices) {
    for (const [id, value] of Object.entries(choices)) {
      if (await page.$eval(`#${id}`, (e) => e.tagName === "SELECT")) await page.select(`#${id}`, value);
      else await page.$eval(`#${id}`, (e, v) => {
        e.value = v;
        e.dispatchEvent(new Event("change"));
      }, value);
    }
  }
  // The archives the page saves, one after another, into `downloads`.
  async function archiveSaves(page, downloads) {
    const { next } = await downloadsInto(page, downloads);
    return async () => {
      const done = next();
      await page.click("#save-archive");
      const path = join(downloads, await done);
      const saved = readFileSync(path);
      rmSync(path);
      return saved;
    };
  }

  test("with the fit's choices the saved archive is tavrel-pack's with the same options; a change encodes the tracks again", async () => {
    const dir = scratch("fit");
    const inputs = [
      ["stereo.wav", sineWav(join(dir, "stereo.wav"), 2, 2, 48000, -30)],
      ["mono.five.wav", sineWav(join(dir, "mono.five.wav"), 1.5, 1, 44100, -12)],
    ];
    const names = inputs.map(([name]) => name);
    const matched = pack(["out.fl4", "--from", "kit.fl4", "--loudness", "match", "--rate", "match", "--channels", "match", ...names], inputs);
    const level = pack(["out.fl4", "--from", "kit.fl4", "--loudness", "-20", "--true-peak", "-2", "--channels", "1", ...names], inputs);
    assert.equal(matched.status, 0);
    assert.equal(level.status, 0);
    const { page, requests } = await openPage(browser);
    try {
      const saveArchive = await archiveSaves(page, dir);
      await chooseArchive(page, join(cases, "kit.fl4"));
      await choose(page, { "fit-loudness": "match", "fit-rate": "match", "fit-channels": "match" });
      await (await page.$("#wav-input")).uploadFile(...inputs.map(([, path]) => path));
      await page.waitForFunction((n) => document.querySelectorAll("tr[data-replaced='true']").length === n, {}, names.length);
      // tavrel-pack's lines about each file, the fitted line among them.
      const shown = await notes(page);
      for (const name of names) {
        const said = matched.messages.filter((m) => m.startsWith(`tavrel-pack: ${name}:`)).map((m) => m.replace(/^tavrel-pack: /, ""));
        assert.ok(said.length > 0, name);
        assert.deepEqual(shown[name], [`Replaced by ${name}`, ...said]);
      }
      // The row shows the original's loudness and the replacement's, as
      // tavrel-pack --measure gives them of the game and of the archive made.
      const loudness = await page.$$eval("tr[data-output='mono.five.wav'] .loudness", (l) => l.map((s) => s.textContent));
      const measure = (archive) => {
        const dir = scratch("measure");
        writeFileSync(join(dir, "a.fl4"), archive);
        const out = spawnSync(tools.pack, ["--measure", "a.fl4"], { cwd: dir }).stdout.toString();
        rmSync(dir, { recursive: true });
        return out.match(/^mono\.five\.wv5: (.*), [0-9]+ Hz [^,]*, [0-9.]+ s$/m)[1];
      };
      assert.deepEqual(loudness, [
        `The original's loudness: ${measure(readFileSync(join(cases, "kit.fl4")))}`,
        `The replacement's loudness: ${measure(matched.out)}`,
      ]);
      assert.ok((await saveArchive()).equals(matched.out), "the archive of the choices matched");

      // Another choice: both tracks are encoded again with it.
      await page.evaluate(() => (document.getElementById("status-text").textContent = ""));
      await choose(page, { "fit-rate": "keep", "fit-channels": "1", "fit-loudness": "target", "fit-target": "-20", "fit-ceiling": "-2" });
      await page.waitForFunction((n) => {
        const rows = [...document.querySelectorAll("tr[data-replaced='true']")];
        return rows.length === n && rows.every((tr) => /-20\.0 LUFS/.test(tr.querySelector(".pack-note").textContent));
      }, {}, names.length);
      assert.ok((await saveArchive()).equals(level.out), "the archive of a level");

      // A value tavrel-pack refuses is said in its words; the tracks stay.
      await choose(page, { "fit-target": "5" });
      await page.waitForFunction(() => document.getElementById("message").textContent !== "");
      assert.equal(await page.$eval("#message", (m) => m.textContent),
        "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), not 5");
      assert.equal(await page.$eval("#fit-target", (e) => e.getAttribute("aria-invalid")), "true");
      assert.ok((await saveArchive()).equals(level.out), "the archive as it was");

      // The choices are remembered.
      await page.reload();
      assert.deepEqual(await page.evaluate(() => ["fit-loudness", "fit-target", "fit-ceiling", "fit-rate", "fit-channels"]
        .map((id) => document.getElementById(id).value)), ["target", "5", "-2", "keep", "1"]);
      assert.deepEqual(requests, []);
    } finally {
      await page.evaluate(() => localStorage.removeItem("tavrel.fit"));
      await page.close();
      rmSync(dir, { recursive: true });
    }
  });

  test("Measure gives each row the loudness tavrel-pack --measure gives its sound", async () => {
    const run = spawnSync(tools.pack, ["--measure", "kit.fl4"], { cwd: cases });
    assert.equal(run.status, 0);
    // "NAME: LOUDNESS, RATE Hz CHANNELS, LENGTH s", the loudness up to the rate.
    const expected = new Map(run.stdout.toString().trim().split("\n").map((line) => {
      const m = line.match(/^(.*?): (.*), [0-9]+ Hz [^,]*, [0-9.]+ s$/);
      return [m[1], `Loudness: ${m[2]}`];
    }));
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    await page.click("#measure");
    await page.waitForFunction(() => /tracks measured/.test(document.getElementById("status-text").textContent));
    const shown = await page.$$eval("#entries tbody tr", (trs) =>
      trs.filter((tr) => tr.querySelector(".loudness")).map((tr) => [tr.cells[0].textContent, tr.querySelector(".loudness").textContent]));
    assert.ok(shown.length > 0);
    for (const [name, text] of shown) assert.equal(text, expected.get(name), name);
    assert.equal(shown.length, expected.size);
    await page.close();
  });

  test("a refused WAV file and an unmatched one get tavrel-pack's messages", async () => {
    const refused = pack(["out.fl4", "--from", "kit.fl4", "mono.wav"], [["mono.wav", tune("bad.wav")]]);
    const unmatched = pack(["out.fl4", "--from", "kit.fl4", "bad.wav"], [["bad.wav", tune("bad.wav")]]);
    assert.equal(refused.status, 1);
    assert.equal(unmatched.status, 1);
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    // A Replace button takes any file for its row; the name matters not.
    const [chooser] = await Promise.all([
      page.waitForFileChooser(),
      page.click("tr[data-output='mono.wav'] button[aria-label^='Replace']"),
    ]);
    const renamed = join(scratch("renamed"), "mono.wav");
    copyFileSync(tune("bad.wav"), renamed);
    await chooser.accept([renamed]);
    await page.waitForFunction(() => document.querySelector("tr[data-output='mono.wav'][data-replaced='false'] .pack-note .bad"));
    assert.deepEqual((await notes(page))["mono.wav"], [refused.messages[0].replace(/^tavrel-pack: /, "")]);
    await (await page.$("#wav-input")).uploadFile(tune("bad.wav"));
    await page.waitForFunction(() => document.getElementById("message").textContent !== "");
    assert.equal(await page.$eval("#message", (m) => m.textContent), unmatched.messages[0].replace(/^tavrel-pack: /, ""));
    assert.equal(await page.$eval("#save-archive", (b) => b.disabled), true);
    await page.close();
  });
});
