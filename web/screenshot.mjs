// Takes the README's pictures of the page: the sample archive listed, its
// second track playing; on a desktop in light, and 360 px wide in dark.
//   node web/screenshot.mjs ARCHIVE DESKTOP.png NARROW.png
import { chooseArchive, launch, openPage } from "./test/support.mjs";

const [archive, desktop, narrow] = process.argv.slice(2);
const browser = await launch("chromium");
for (const [out, width, height, scheme] of [[desktop, 960, 760, "light"], [narrow, 360, 780, "dark"]]) {
  if (!out) continue;
  const { page } = await openPage(browser);
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
  await page.setViewport({ width, height });
  await chooseArchive(page, archive);
  await page.click("tr[data-index='1'] button.play");
  await page.waitForSelector("body[data-playable]");
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await page.click("#play-pause");
  await page.screenshot({ path: out });
  await page.close();
}
await browser.close();
