// The page's encoder against tavrel-pack on the same track, in node without
// a browser: a mono tune of SECONDS (60 by default) at 44.1 kHz put back into
// an archive of one WV3.0 entry, ROUNDS times (default 5) alternating between
// `tavrel-pack OUT --from GAME --jobs 1 IN.wav` (the whole program) and the
// page's module (a session's job encoded, then its pieces put together),
// with the page's search (tavrel-pack's default). Prints the medians and
// their ratio, and fails unless both archives are byte for byte the same.
//   node web/bench_encode.mjs [SECONDS]
// TAVREL_RELEASE names the folder of the tools (build/release) and
// TAVREL_WASM the module (build/web/tavrel.wasm), so that another build can
// be measured the same way.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const release = resolve(process.env.TAVREL_RELEASE ?? join(root, "build/release"));
const wasmPath = process.env.TAVREL_WASM ?? join(root, "build/web/tavrel.wasm");
const seconds = process.argv[2] ?? "60";
const rounds = Number(process.env.ROUNDS ?? 5);

const dir = mkdtempSync(join(tmpdir(), "tavrel-bench-encode-"));
execFileSync(join(release, "tools/make_tune"), [join(dir, "tune.wav"), seconds, "1", "44100"]);
// The game's archive: one WV3.0 entry that tune.wav replaces.
execFileSync(join(release, "tavrel-pack"), ["game.fl4", "--format", "wv3", "tune.wav"], { cwd: dir });
const game = readFileSync(join(dir, "game.fl4"));
const wav = readFileSync(join(dir, "tune.wav"));

const { tavrelInstance } = vm.runInNewContext(
  `${readFileSync(join(root, "web/loader.js"), "utf8")}; ({ tavrelInstance })`,
  { WebAssembly, TextDecoder, TextEncoder }
);
const module = new WebAssembly.Module(readFileSync(wasmPath));

// The module's run: a session takes tune.wav, a second instance (a worker)
// encodes its job, and the session's pieces are put together in memory.
function page() {
  const instance = () => tavrelInstance(module, { read: (start, count) => game.subarray(start, start + count) });
  const m = instance();
  const worker = instance();
  const put = (on, bytes) => {
    const at = on.tavrel_alloc(bytes.length);
    new Uint8Array(on.memory.buffer, at, bytes.length).set(bytes);
    return [at, bytes.length];
  };
  const a = m.tavrel_open(BigInt(game.length));
  if (m.tavrel_check_header(a) !== 0 || m.tavrel_session_open(a, ...put(m, Buffer.from("game.fl4"))) !== 0) {
    throw new Error("the module refused the archive");
  }
  m.tavrel_session_batch(a);
  if (m.tavrel_session_take(a, ...put(m, Buffer.from("tune.wav"))) !== 0) throw new Error("tune.wav matches no entry");
  const record = m.tavrel_session_record(a);
  const job = Buffer.from(m.memory.buffer, m.tavrel_job(a), m.tavrel_job_length(a));
  const w = worker.tavrel_open(0n);
  const [jobAt, jobSize] = put(worker, job);
  const [at, size] = put(worker, wav);
  const started = process.hrtime.bigint();
  if (worker.tavrel_encode_job(w, jobAt, jobSize, at, size) !== 0) throw new Error("the module refused tune.wav");
  const made = worker.tavrel_made(w);
  const entry = Buffer.from(worker.memory.buffer, worker.tavrel_entry_data(made), worker.tavrel_entry_size(made));
  if (m.tavrel_session_kept(a, record, m.tavrel_session_ticket(a), entry.length) !== 0 || m.tavrel_session_write(a) !== 0) {
    throw new Error("the module wrote no archive");
  }
  const pieces = [];
  for (let i = 0; i < m.tavrel_piece_count(a); ++i) {
    const [kind, from, n] = [m.tavrel_piece_kind(a, i), Number(m.tavrel_piece_at(a, i)), m.tavrel_piece_size(a, i)];
    pieces.push(kind === 0 ? Buffer.from(m.memory.buffer, m.tavrel_piece_bytes(a) + from, n)
      : kind === 1 ? game.subarray(from, from + n) : entry);
  }
  const bytes = Buffer.concat(pieces);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  return { ms, bytes };
}

function native(round) {
  const out = `out-${round}.fl4`;
  const started = process.hrtime.bigint();
  execFileSync(join(release, "tavrel-pack"), [out, "--from", "game.fl4", "--jobs", "1", "tune.wav"], { cwd: dir });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const bytes = readFileSync(join(dir, out));
  rmSync(join(dir, out));
  return { ms, bytes };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const times = { native: [], page: [] };
for (let round = 0; round < rounds; ++round) {
  const n = native(round);
  const p = page();
  if (!n.bytes.equals(p.bytes)) throw new Error("the module's archive differs from tavrel-pack's");
  times.native.push(n.ms);
  times.page.push(p.ms);
}
rmSync(dir, { recursive: true });
const nativeMs = median(times.native);
const pageMs = median(times.page);
console.log(`${seconds} s mono, default search, medians of ${rounds}:`);
console.log(`  tavrel-pack (whole program, one job) ${nativeMs.toFixed(1).padStart(9)} ms`);
console.log(`  page's module (encode and rebuild)   ${pageMs.toFixed(1).padStart(9)} ms`);
console.log(`  page / native                        ${(pageMs / nativeMs).toFixed(2).padStart(9)}`);
