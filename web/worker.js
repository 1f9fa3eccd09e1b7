// The page's worker: walks the archive and decodes entries in the module,
// reading the chosen file a slice at a time, so the page never waits on it.
"use strict";

const wasmBase64 = "__TAVREL_WASM_BASE64__";
const reader = new FileReaderSync();
let file = null;
let exports = null;
const shiftJis = new TextDecoder("shift_jis", { fatal: true });
const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder("utf-8");

function bytes(ptr, length) {
  return new Uint8Array(exports.memory.buffer, ptr, length);
}

// The module's standard output and files: none (EBADF for every call).
const noFiles = () => 8;

// `count` bytes at `start` of the file, or null when they cannot be read
// (the file went away, or reads short).
function slice(start, count) {
  try {
    const got = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + count)));
    return got.length === count ? got : null;
  } catch {
    return null;
  }
}

// Small reads (directory records, one after the other) come from a window
// of the file read ahead, as a buffered stream would serve them.
const readAhead = { file: null, start: 0, bytes: new Uint8Array(0) };
function small(start, count) {
  if (count > 4096) return undefined;
  const w = readAhead;
  if (w.file !== file || start < w.start || start + count > w.start + w.bytes.length) {
    const got = slice(start, Math.min(1 << 20, file.size - start));
    if (got === null) return undefined;  // read just what was asked for
    Object.assign(w, { file, start, bytes: got });
  }
  return w.bytes.subarray(start - w.start, start - w.start + count);
}

// The archive being rebuilt, as the pieces the module wrote.
let parts = [];

function writeAt(pos, data) {
  let start = 0;
  for (const part of parts) {
    const end = start + part.length;
    if (pos < end && pos + data.length > start) {
      const from = Math.max(pos, start);
      const to = Math.min(pos + data.length, end);
      part.set(data.subarray(from - pos, to - pos), from - start);
    }
    start = end;
  }
  return pos + data.length <= start ? 1 : 0;
}

const imports = {
  wasi_snapshot_preview1: { fd_write: noFiles, fd_close: noFiles, fd_seek: noFiles },
  env: {
    // Copies `count` bytes at `pos` of the file into the module's memory.
    tavrel_read(pos, to, count) {
      to >>>= 0;
      count >>>= 0;
      const start = Number(pos);
      if (file === null || start + count > file.size) return 0;
      const got = small(start, count) ?? slice(start, count);
      if (got === null) return 0;
      bytes(to, count).set(got);
      return 1;
    },
    tavrel_write(ptr, count) {
      parts.push(bytes(ptr >>> 0, count >>> 0).slice());
      return 1;
    },
    tavrel_write_at(pos, ptr, count) {
      return writeAt(Number(pos), bytes(ptr >>> 0, count >>> 0));
    },
    tavrel_cp932_to_utf8(inPtr, inLength, outPtr, capacity) {
      [inPtr, inLength, outPtr, capacity] = [inPtr >>> 0, inLength >>> 0, outPtr >>> 0, capacity >>> 0];
      let text;
      try {
        text = shiftJis.decode(bytes(inPtr, inLength).slice());
      } catch {
        return -1;
      }
      const { read, written } = utf8.encodeInto(text, bytes(outPtr, capacity));
      return read === text.length ? written : -1;
    },
  },
};

const ready = (async () => {
  const binary = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
  const { instance } = await WebAssembly.instantiate(binary, imports);
  // Unsigned results: sizes, offsets and pointers above 2^31 stay positive.
  exports = { memory: instance.exports.memory };
  for (const [name, f] of Object.entries(instance.exports)) {
    if (typeof f === "function") {
      exports[name] = (...args) => {
        const r = f(...args);
        return typeof r === "number" ? r >>> 0 : r;
      };
    }
  }
  exports._initialize?.();
})();

// A name as a UTF-8 terminal shows it: code page 932 text where it is, C0
// and C1 controls as '?'; bytes that are no such text as the replacement
// character.
function shownName(ptr, length) {
  const raw = bytes(ptr, length).slice();
  const text = new TextDecoder("shift_jis").decode(raw);
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");
}

function header(a) {
  return bytes(exports.tavrel_wav_header(a), 44).slice();
}

function soundInfo(h) {
  const v = new DataView(h.buffer);
  return {
    channels: v.getUint16(22, true),
    rate: v.getUint32(24, true),
    blockAlign: v.getUint16(32, true),
    pcmSize: v.getUint32(40, true),
  };
}

// False when the file cannot be read at all, as tavrel fails to open it
// (one that went away reads as no bytes, or throws).
function readable() {
  try {
    return file.size === 0 || reader.readAsArrayBuffer(file.slice(0, 1)).byteLength === 1;
  } catch {
    return false;
  }
}

function list(a) {
  if (!readable()) {
    postMessage({ type: "header", verdict: 4 });
    return;
  }
  const verdict = exports.tavrel_check_header(a);
  postMessage({
    type: "header",
    verdict,
    fileCount: exports.tavrel_file_count(a),
    footerSize: exports.tavrel_footer_size(a),
  });
  if (verdict !== 0) return;
  // Rows go to the page in batches: one message per row would keep it busy.
  let batch = [];
  let sent = performance.now();
  const flush = () => {
    if (batch.length) postMessage({ type: "rows", items: batch });
    batch = [];
    sent = performance.now();
  };
  let index = 0;
  while (exports.tavrel_next_record(a)) {
    const row = {
      type: "row",
      index,
      name: shownName(exports.tavrel_record_name(a), exports.tavrel_record_name_length(a)),
      offset: exports.tavrel_record_offset(a),
      size: exports.tavrel_record_size(a),
      output: utf8Decoder.decode(
        bytes(exports.tavrel_output_name(a), exports.tavrel_output_name_length(a))
      ),
      key: utf8Decoder.decode(
        bytes(exports.tavrel_output_key(a), exports.tavrel_output_key_length(a))
      ),
      // tavrel writes no file outside its folder, nor does the page.
      inside: exports.tavrel_stays_inside(exports.tavrel_output_name(a), exports.tavrel_output_name_length(a)) === 1,
    };
    batch.push(row);
    const result = exports.tavrel_decode(a, row.offset, row.size);
    const ending = { type: "ending", index, result };
    if (result === 0) Object.assign(ending, soundInfo(header(a)));
    exports.tavrel_release(a);
    batch.push(ending);
    if (batch.length >= 512 || performance.now() - sent > 100) flush();
    ++index;
  }
  flush();
}

// What a browser's AudioBuffer takes.
function playable(info) {
  return info.channels >= 1 && info.channels <= 32 && info.rate >= 3000 && info.rate <= 768000;
}

function decode(a, msg) {
  const started = performance.now();
  const result = exports.tavrel_decode(a, msg.offset, msg.size);
  const decoded = performance.now();
  if (result !== 0) {
    postMessage({ type: "decoded", id: msg.id, result });
    return;
  }
  const h = header(a);
  const info = soundInfo(h);
  const pcmSize = exports.tavrel_pcm_size(a);
  const reply = { type: "decoded", id: msg.id, result, header: h, ...info };
  const transfer = [];
  // The file's bytes, which the page plays and saves: the header, then the
  // samples as they lie, with one copy out of the module's memory.
  const wav = new Uint8Array(44 + pcmSize);
  wav.set(h, 0);
  wav.set(bytes(exports.tavrel_pcm(a), pcmSize), 44);
  reply.wav = wav.buffer;
  transfer.push(wav.buffer);
  if (msg.want === "play" && !playable(info)) {
    reply.result = 3;
  } else if (msg.want === "play") {
    const columns = msg.columns || 1000;
    const peaksAt = exports.tavrel_peaks(a, columns);
    if (!peaksAt) throw new Error("not enough memory to draw this track");
    reply.peaks = new Float32Array(exports.memory.buffer, peaksAt, 2 * columns).slice();
    reply.timings = { moduleMs: decoded - started, samplesMs: performance.now() - decoded };
  }
  exports.tavrel_release(a);
  postMessage(reply, transfer);
}

function message(a) {
  return utf8Decoder.decode(bytes(exports.tavrel_message(a), exports.tavrel_message_length(a)));
}

// Copies `data` into the module's memory; the pointer, to be freed.
function inModule(data) {
  const at = exports.tavrel_alloc(data.length);
  if (!at && data.length) throw new Error("not enough memory");
  bytes(at, data.length).set(data);
  return at;
}

function text(data) {
  const encoded = utf8.encode(data);
  return [inModule(encoded), encoded.length];
}

function packOpen(a, msg) {
  const [at, n] = text(msg.game);
  const ok = exports.tavrel_pack_open(a, at, n) === 1;
  exports.tavrel_free(at);
  postMessage({ type: "packing", id: msg.id, ok, message: message(a) });
}

function match(a, msg) {
  exports.tavrel_pack_match_begin(a);
  const found = msg.names.map((name) => {
    const [at, n] = text(name);
    const result = exports.tavrel_pack_match(a, at, n);
    exports.tavrel_free(at);
    return { result, entry: exports.tavrel_match_entry(a), message: message(a) };
  });
  postMessage({ type: "matched", id: msg.id, found });
}

function encode(a, msg) {
  const wav = new Uint8Array(reader.readAsArrayBuffer(msg.wav));
  const at = inModule(wav);
  const [name, n] = text(msg.wav.name);
  const result = exports.tavrel_encode(a, msg.record, name, n, at, wav.length);
  exports.tavrel_free(at);
  exports.tavrel_free(name);
  const reply = { type: "encoded", id: msg.id, result, message: message(a) };
  if (result === 0) {
    reply.encoded = bytes(exports.tavrel_encoded(a), exports.tavrel_encoded_size(a)).slice().buffer;
  }
  postMessage(reply, reply.encoded ? [reply.encoded] : []);
}

// The archive rebuilt as tavrel-pack --from writes it: `replaced` maps a
// record's number to its new bytes.
function rebuild(a, msg) {
  parts = [];
  let ok = true;
  for (const [record, buffer] of msg.replaced) {
    const data = new Uint8Array(buffer);
    const at = inModule(data);
    ok = ok && exports.tavrel_pack_replace(a, record, at, data.length) === 1;
    exports.tavrel_free(at);
  }
  ok = ok && exports.tavrel_pack_write(a) === 1;
  const reply = { type: "rebuilt", id: msg.id, ok, message: ok ? "" : message(a) || "not enough memory" };
  if (ok) reply.blob = new Blob(parts, { type: "application/octet-stream" });
  parts = [];
  postMessage(reply);
}

let archive = 0;
onmessage = async (event) => {
  await ready;
  const msg = event.data;
  try {
    if (msg.type === "open") {
      file = msg.file;
      if (archive) exports.tavrel_close(archive);
      archive = exports.tavrel_open(BigInt(file.size));
      if (!archive) throw new Error("out of memory");
      if (msg.list) {
        list(archive);
        postMessage({ type: "done" });
      } else {
        exports.tavrel_check_header(archive);
      }
    } else if (msg.type === "decode") {
      decode(archive, msg);
    } else if (msg.type === "pack-open") {
      packOpen(archive, msg);
    } else if (msg.type === "match") {
      match(archive, msg);
    } else if (msg.type === "encode") {
      encode(archive, msg);
    } else if (msg.type === "rebuild") {
      rebuild(archive, msg);
    }
  } catch (error) {
    postMessage({ type: "error", id: msg.id, message: String(error && error.message) });
  }
};
