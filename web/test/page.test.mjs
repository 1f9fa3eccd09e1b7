// The page in headless Chromium against the native tool: the same lines, the
// same WAV files, byte for byte, and no request leaving the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  chooseArchive, downloadsInto, filesUnder, launch, makeCases, openPage, pageLines, runTavrel,
  scratch,
} from "./support.mjs";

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

describe("listing", () => {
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

describe("saving", () => {
  for (const name of ["sample.fl4", "kit.fl4"]) {
    test(`every row of ${name} saves tavrel's WAV file`, async () => {
      const expected = runTavrel(join(cases, name), folders).files;
      const { page, requests } = await openPage(browser);
      await chooseArchive(page, join(cases, name));
      const rows = await page.$$eval("#entries tbody tr", (trs) =>
        trs.map((tr) => ({ index: tr.dataset.index, saves: tr.querySelectorAll("button").length > 0 }))
      );
      const outputs = await page.$$eval("#entries tbody tr", (trs) => trs.map((tr) => tr.dataset.output));
      const downloads = scratch("downloads");
      const { next } = await downloadsInto(page, downloads);
      let saved = 0;
      for (const row of rows.filter((r) => r.saves)) {
        const output = outputs[row.index];
        // Of two entries that give one file, tavrel keeps the later.
        if (outputs.lastIndexOf(output) !== Number(row.index)) continue;
        const done = next();
        await page.click(`tr[data-index='${row.index}'] button[aria-label^='Save']`);
        const file = await done;
        // A download keeps the last part of the name; the browser turns
        // control characters into '_'.
        assert.equal(file, output.slice(output.lastIndexOf("/") + 1).replace(/[\u0000-\u001f]/g, "_"));
        assert.ok(readFileSync(join(downloads, file)).equals(expected.get(output)), output);
        rmSync(join(downloads, file));
        ++saved;
      }
      assert.equal(saved, expected.size);
      assert.deepEqual(requests, []);
      rmSync(downloads, { recursive: true });
      await page.close();
    });
  }

  test("Save all as zip unpacks to tavrel's files", async () => {
    const expected = runTavrel(join(cases, "kit.fl4"), folders).files;
    const { page } = await openPage(browser);
    await chooseArchive(page, join(cases, "kit.fl4"));
    const downloads = scratch("zip");
    const { next } = await downloadsInto(page, downloads);
    const done = next();
    await page.click("#save-zip");
    assert.equal(await done, "kit.zip");
    const zip = join(downloads, "kit.zip");
    const utf8 = { env: { ...process.env, LC_ALL: "C.UTF-8" } };
    execFileSync("unzip", ["-tq", zip], utf8);
    const unpacked = join(downloads, "unpacked");
    mkdirSync(unpacked);
    execFileSync("unzip", ["-q", zip, "-d", unpacked], utf8);
    const got = filesUnder(unpacked);
    // unzip leaves control characters out of the names it extracts.
    const unzipped = (name) => name.replace(/[\u0000-\u001f]/g, "");
    assert.deepEqual([...got.keys()].sort(), [...expected.keys()].map(unzipped).sort());
    for (const [file, bytes] of expected) assert.ok(got.get(unzipped(file)).equals(bytes), file);
    rmSync(downloads, { recursive: true });
    await page.close();
  });
});

describe("playing", () => {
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
});
