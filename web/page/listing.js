// Opening an archive: its walk in a worker, the rows as they come, and the
// table drawn as the reader scrolls.
import { $ } from "./dom.js";
import { Verdict } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { Channel } from "./channel.js";
import { activity, say, note } from "./activity.js";
import { makeRow, verdictLine, drawLegend } from "./rows.js";
import { player } from "./player.js";
import { pack } from "./pack.js";

function closeArchive() {
  const old = state.archive;
  if (!old) return;
  old.lister.end();
  old.decoder.end();
  pack.reset();
  if (state.save) state.save.cancelled = true;
  state.save = null;
  if (state.job) activity.end(state.job);
  state.archive = null;
}

export async function openArchive(file) {
  closeArchive();
  player.reset();
  const archive = {
    id: state.nextArchive++,
    file,
    verdict: null,
    texts: null,
    rows: [],
    drawn: 0,
    listed: false,
  };
  state.archive = archive;
  say("");
  note("");
  $("verdict").textContent = "";
  $("finished").textContent = "";
  $("legend").hidden = true;
  delete document.body.dataset.listed;
  $("entries").tBodies[0].replaceChildren();
  $("entries").hidden = true;
  $("actions").hidden = true;
  $("save-archive").disabled = true;
  $("caption").textContent = t("caption", file.name);
  const job = activity.start((n, of) => t("listing", n, of), 0);
  archive.decoder = new Channel(file, false);
  archive.lister = new Channel(file, true, (msg) => listed(archive, msg, job));
  try {
    await archive.lister.opened;
  } catch (error) {
    if (state.archive === archive) say(t("unreadable", error.message));
  }
  if (state.archive !== archive) return;
  activity.end(job);
  archive.listed = true;
  drawMore(archive, 0);
  // The tool's closing line follows a walk, never a refused header.
  if (archive.verdict === Verdict.accepted) $("finished").textContent = archive.texts.finished;
  pack.markReplaceable(archive);
  drawLegend(archive);
  document.body.dataset.listed = "true";
}

// The lister's answers before its last: the header, then rows in batches.
function listed(archive, msg, job) {
  if (state.archive !== archive) return;
  if (msg.type === "header") {
    Object.assign(archive, { verdict: msg.verdict, texts: msg.texts, fileCount: msg.fileCount, footerSize: msg.footerSize });
    const [line, kind] = verdictLine(archive);
    $("verdict").textContent = line;
    $("verdict").title = t("legend")[kind];
    $("verdict").lang = "ja";
    $("verdict").dataset.verdict = String(msg.verdict);
    job.total = msg.fileCount;
    if (msg.verdict === Verdict.accepted) {
      $("entries").hidden = false;
      $("actions").hidden = false;
    }
  } else {
    for (const item of msg.items) {
      archive.rows[item.index] = { ...item, replacement: null, replaceable: false, failure: "" };
    }
    if (archive.drawn < firstRows) drawMore(archive, firstRows - archive.drawn);
    activity.step(job, msg.read);
  }
}

// The table holds the rows up to where the reader has scrolled, and some
// more: an archive of many thousands of entries would take the page's
// layout seconds at each batch. More are drawn as the end comes into view.
const firstRows = 500;
function drawMore(archive, count) {
  const rows = document.createDocumentFragment();
  const end = Math.min(archive.rows.length, archive.drawn + count);
  for (; archive.drawn < end; ++archive.drawn) rows.append(makeRow(archive.rows[archive.drawn]));
  $("entries").tBodies[0].append(rows);
  $("more").hidden = archive.drawn >= archive.rows.length && archive.listed;
}

const moreObserver = new IntersectionObserver((seen) => {
  const archive = state.archive;
  if (!archive || !seen.some((e) => e.isIntersecting) || archive.drawn >= archive.rows.length) return;
  drawMore(archive, firstRows);
  // Seen again if it is still in view once the rows are in.
  moreObserver.unobserve($("more"));
  moreObserver.observe($("more"));
});
moreObserver.observe($("more"));
