// Takes the README's picture of the page: the sample archive listed, its
// second track playing.   node web/screenshot.mjs ARCHIVE OUT.png
import { chooseArchive, launch, openPage } from "./test/support.mjs";

const [archive, out] = process.argv.slice(2);
const browser = await launch();
const { page } = await openPage(browser);
await page.setViewport({ width: 960, height: 800 });
await chooseArchive(page, archive);
await page.click("tr[data-index='1'] button[aria-label^='Play']");
await page.waitForSelector("body[data-playable]");
await new Promise((resolve) => setTimeout(resolve, 1500));
await page.click("#play-pause");
await page.screenshot({ path: out });
await browser.close();
