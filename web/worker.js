// The page's worker: walks the archive and decodes or encodes entries in the
// module, reading the chosen file a slice at a time, so the page never waits
// on it. The worker that lists an archive holds its putting-back session;
// the others encode the session's jobs and keep the entries they make until
// the page frees them. Every answer carries the id of the request it answers.
"use strict";

/*@shared*/
/*@loader*/

const wasmBase64 = "__TAVREL_WASM_BASE64__";
const reader = new FileReaderSync();
let file = null;
let m = null;
const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder("utf-8");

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

// Reads that go on from the last one of a stream (the directory's records,
// one after the other; entries that lie one after another) are served from
// a window read ahead of them: a read that starts inside a stream's window
// or where it ends reads the next window from there. Any other read (a
// first record, an entry elsewhere) reads just its bytes and starts a
// stream. Two streams keep their windows: the directory's and the entries'.
const ahead = 64 << 10;
const emptyStream = () => ({ start: 0, bytes: new Uint8Array(0) });
const streams = [emptyStream(), emptyStream()];
function read(start, count) {
  if (file === null || start + count > file.size) return null;
  const inside = (s) => start >= s.start && start + count <= s.start + s.bytes.length;
  const goesOn = (s) => s.bytes.length > 0 && start >= s.start && start <= s.start + s.bytes.length;
  let s = streams.find(inside);
  if (!s) {
    const next = streams.find(goesOn);
    s = next ?? streams[streams.length - 1];
    const got = slice(start, next ? Math.max(count, Math.min(ahead, file.size - start)) : count);
    if (got === null) return null;
    Object.assign(s, { start, bytes: got });
  }
  // The stream read last stays; the other is the one a new stream replaces.
  if (s !== streams[0]) streams.reverse();
  return s.bytes.subarray(start - s.start, start - s.start + count);
}

// An entry's bytes read before its decode asks for them, by a stream into
// one buffer kept for the next entry, and then the entries' window: a
// synchronous read makes a new buffer each time, which Chromium frees only
// when its collector comes round, long after a save has read gigabytes.
// Reading a stream into the buffer takes it from the window it was (its
// views there become empty).
let kept = null;
async function readAhead(start, count) {
  if (file === null || count === 0 || start + count > file.size) return;
  let buffer = kept?.byteLength >= count ? kept : null;
  kept = null;
  let got = 0;
  try {
    buffer ??= new ArrayBuffer(count);
    const stream = file.slice(start, start + count).stream().getReader({ mode: "byob" });
    while (got < count) {
      const { value, done } = await stream.read(new Uint8Array(buffer, got, count - got));
      if (value) buffer = value.buffer;
      if (done) break;
      got += value.byteLength;
    }
  } catch {
    return; // read as it comes, then
  }
  kept = buffer;
  if (got === count) Object.assign(streams[1], { start, bytes: new Uint8Array(buffer, 0, count) });
}

// The decode request being answered, which takes the WAV file's bytes as
// the module makes them (null while listing, which reports by rows).
let decoding = null;

const io = {
  read,
  decoded(bytes, done, total) {
    if (decoding === null || decoding.failed) return;
    try {
      decoding.take(bytes, done, total);
    } catch (error) {
      // Thrown through the module it would skip its clean-up: said after it.
      decoding.failed = error;
    }
  },
};

const ready = (async () => {
  const binary = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
  m = tavrelInstance(await WebAssembly.compile(binary), io);
})();

// The WAV header's fields of the entry the module decoded last.
function soundInfo(a) {
  return {
    channels: m.tavrel_sound_field(a, Field.channels),
    rate: m.tavrel_sound_field(a, Field.rate),
    blockAlign: m.tavrel_sound_field(a, Field.blockAlign),
    pcmSize: m.tavrel_sound_field(a, Field.dataSize),
  };
}

const text8 = (ptr, length) => utf8Decoder.decode(m.bytes(ptr, length));
const reason = (result) => text8(m.tavrel_reason(result), m.tavrel_reason_length(result));
const part = (a, which) => text8(m.tavrel_row_part(a, which), m.tavrel_row_part_length(a, which));
// The module's memory ran out: the page says so in the frame's words.
const noMemory = () => Object.assign(new Error(reason(Result.noMemory)), { result: Result.noMemory });
// The ending's name (a key of Ending), as the page draws it.
const endingName = Object.fromEntries(Object.entries(Ending).map(([name, e]) => [e, name]));

// A row's saves, as the module has them.
function saveOf(a, index) {
  return {
    save: m.tavrel_row_save(a, index),
    savePath: text8(m.tavrel_row_save_path(a, index), m.tavrel_row_save_path_length(a, index)),
    winner: m.tavrel_row_winner(a, index),
  };
}

// The module's line of text once a call that sets it succeeded, else "".
const lineText = (a, status) => (status === Result.done ? text8(m.tavrel_line(a), m.tavrel_line_length(a)) : "");

// The console's texts the page shows beside its lines, as tavrel prints
// them: each ending's, by its name, and the closing line after `verdict`.
function consoleTexts(a, verdict) {
  const texts = {};
  for (const [name, e] of Object.entries(Ending)) texts[name] = lineText(a, m.tavrel_ending_line(a, e));
  texts.finished = lineText(a, m.tavrel_closing_line(a, verdict));
  return texts;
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

function list(a, id) {
  // A file that cannot be read at all has no header to check, nor a count.
  const opened = readable();
  const verdict = opened ? m.tavrel_check_header(a) : Verdict.cannotOpen;
  const header = { type: "header", id, verdict, texts: consoleTexts(a, verdict), line: headerLine(a, verdict) };
  if (opened) header.fileCount = m.tavrel_file_count(a);
  postMessage(header);
  if (verdict !== Verdict.accepted) return null;
  // Rows go to the page in batches: one message per row would keep it busy.
  let batch = [];
  let sent = performance.now();
  let index = 0;
  const flush = () => {
    if (batch.length) postMessage({ type: "rows", id, items: batch, read: index });
    batch = [];
    sent = performance.now();
  };
  while (m.tavrel_next_record(a) === Walk.record) {
    const line = m.tavrel_list_entry(a);
    const row = {
      index,
      name: part(a, Part.name),
      // Where its bytes are, for a decode.
      offset: m.tavrel_record_offset(a),
      size: m.tavrel_record_size(a),
      offsetText: part(a, Part.offset),
      sizeText: part(a, Part.size),
      output: text8(m.tavrel_output_name(a), m.tavrel_output_name_length(a)),
      key: text8(m.tavrel_output_key(a), m.tavrel_output_key_length(a)),
      line,
      ending: endingName[m.tavrel_row_ending(a)],
      decoded: m.tavrel_row_decoded(a),
      ...saveOf(a, index),
    };
    if (row.decoded === Result.done) Object.assign(row, soundInfo(a));
    batch.push(row);
    ++index;
    if (batch.length >= 1024 || performance.now() - sent > 100) flush();
  }
  flush();
  // The saves settled over every row: each row's save, path and winner;
  // null where they could not be.
  if (m.tavrel_plan_saves(a) !== Result.done) return null;
  return Array.from({ length: index }, (_, i) => saveOf(a, i));
}

// The header's line as tavrel prints it (the archive called by its file's name).
function headerLine(a, verdict) {
  const [at, n] = text(file.name);
  const status = m.tavrel_header_line(a, verdict, at, n);
  m.tavrel_free(at);
  return lineText(a, status);
}

// What a browser's AudioBuffer takes.
function playable(info) {
  return info.channels >= 1 && info.channels <= 32 && info.rate >= 3000 && info.rate <= 768000;
}

// A buffer the page gave back once it wrote the file it held: the next
// file goes into it where it fits.
let spare = null;

// The WAV file whole, in one buffer that goes to the page as it is (its one
// copy out of the module's memory); its progress at each whole percent.
function wholeFile(msg) {
  let wav = null;
  let at = 0;
  let percent = -1;
  return {
    take(bytes, done, total) {
      // The header comes first: the file is that and the samples.
      if (wav === null) {
        const size = bytes.length + total;
        wav = spare?.byteLength >= size ? new Uint8Array(spare, 0, size) : new Uint8Array(size);
        spare = null;
      }
      wav.set(bytes, at);
      at += bytes.length;
      if (!msg.progress || done === 0 || Math.floor((100 * done) / total) <= percent) return;
      percent = Math.floor((100 * done) / total);
      postMessage({ type: "progress", id: msg.id, done, total });
    },
    answer(a, answer) {
      answer.wav = wav.buffer;
      answer.wavSize = wav.length;
      answer.crc = m.tavrel_wav_crc(a);
      return [wav.buffer];
    },
  };
}

// The sound as it is decoded, for the player: its fields and header first,
// then each stretch of whole frames as a buffer of its own, moved to the
// page (a frame a stretch leaves unfinished goes with the next).
function stretches(a, msg) {
  let info = null;
  let left = new Int16Array(0);
  return {
    take(bytes, done, total) {
      if (info === null) {
        info = soundInfo(a);
        info.playable = playable(info);
        postMessage({ type: "sound", id: msg.id, header: bytes.slice(), ...info });
        return;
      }
      if (!info.playable) return;
      const samples = left.length + bytes.length / 2;
      const whole = samples - (samples % info.channels);
      const out = new Int16Array(whole);
      out.set(left);
      const more = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
      out.set(more.subarray(0, whole - left.length), left.length);
      left = more.slice(whole - left.length);
      postMessage({ type: "stretch", id: msg.id, samples: out.buffer, done, total }, [out.buffer]);
    },
    answer(a, answer) {
      if (!info.playable) {
        answer.result = Decoded.unplayable;
        return [];
      }
      const columns = msg.columns || 1000;
      const peaksAt = m.tavrel_peaks(a, columns);
      if (!peaksAt) throw noMemory();
      answer.peaks = new Float32Array(m.memory.buffer, peaksAt, 2 * columns).slice();
      return [];
    },
  };
}

// Decodes an entry of the archive, or one this worker made and keeps
// (msg.entry), where it lies, its bytes going as the request wants them
// ("play": in stretches to the player; else the WAV file whole), then
// answers with what became of it.
async function decode(a, msg) {
  const started = performance.now();
  // A save's entries are read ahead; Play reads its one entry as it comes,
  // some milliseconds sooner.
  if (!msg.entry && msg.want !== "play") await readAhead(Number(m.tavrel_entry_position(a, msg.offset)), msg.size);
  if (msg.spare) spare = msg.spare;
  const taker = msg.want === "play" ? stretches(a, msg) : wholeFile(msg);
  let result;
  decoding = taker;
  m.tavrel_keep_crc(a, msg.crc ? 1 : 0);
  try {
    result = msg.entry
      ? m.tavrel_decode_given(a, m.tavrel_entry_data(msg.entry), m.tavrel_entry_size(msg.entry))
      : m.tavrel_decode(a, msg.offset, msg.size);
  } finally {
    decoding = null;
    m.tavrel_keep_crc(a, 0);
  }
  try {
    if (taker.failed) throw taker.failed;
    const answer = { type: "decoded", id: msg.id, result };
    let transfer = [];
    if (result === Decoded.ok) {
      Object.assign(answer, soundInfo(a));
      transfer = taker.answer(a, answer);
      answer.timings = { moduleMs: performance.now() - started };
    }
    postMessage(answer, transfer);
  } finally {
    m.tavrel_release(a);
  }
}

function message(a) {
  return utf8Decoder.decode(m.bytes(m.tavrel_message(a), m.tavrel_message_length(a)));
}

// Copies `data` into the module's memory; the pointer, to be freed.
function inModule(data) {
  const at = m.tavrel_alloc(data.length);
  if (!at && data.length) throw noMemory();
  m.bytes(at, data.length).set(data);
  return at;
}

function text(data) {
  const encoded = utf8.encode(data);
  return [inModule(encoded), encoded.length];
}

// The session of the archive this worker listed, and the records a file
// given for one replaces.
function sessionOpen(a, msg) {
  const [at, n] = text(msg.game);
  const result = m.tavrel_session_open(a, at, n);
  m.tavrel_free(at);
  const replaceable = [];
  if (result === Putback.done) {
    const records = m.tavrel_file_count(a);
    for (let r = 0; r < records; ++r) if (m.tavrel_session_replaceable(a, r) === 1) replaceable.push(r);
  }
  postMessage({ type: "session", id: msg.id, ok: result === Putback.done, result, message: message(a), replaceable });
}

// What a take gave: its record, number and job (bytes carried as they are),
// and where the entry it replaces lies in the game.
function taken(a, result) {
  const answer = { result, message: message(a) };
  if (result === Putback.done) {
    Object.assign(answer, {
      record: m.tavrel_session_record(a),
      ticket: m.tavrel_session_ticket(a),
      job: m.bytes(m.tavrel_job(a), m.tavrel_job_length(a)).slice().buffer,
      originalAt: Number(m.tavrel_job_original_at(a)),
      originalSize: m.tavrel_job_original_size(a),
    });
  }
  return answer;
}

// The page's fit choices, as tavrel-pack's options take them ("" for none):
// checked by the module and given to the session for the files taken next.
function fit(a, msg) {
  const given = [msg.loudness, msg.truePeak, msg.rate, msg.channels].map((v) => text(v));
  const result = m.tavrel_session_fit(a, ...given.flat());
  for (const [at] of given) m.tavrel_free(at);
  postMessage({ type: "fit", id: msg.id, result, message: message(a), refused: m.tavrel_refused_fit(a) });
}

// The loudness of a record's entry, in tavrel-pack's words.
function measure(a, msg) {
  const result = m.tavrel_measure_record(a, msg.offset, msg.size);
  const loudness = result === Putback.done ? text8(m.tavrel_line(a), m.tavrel_line_length(a)) : "";
  postMessage({ type: "measured", id: msg.id, result, loudness });
}

// Files given in one batch, each for the entry tavrel-pack replaces with it.
function take(a, msg) {
  m.tavrel_session_batch(a);
  const found = msg.names.map((name) => {
    const [at, n] = text(name);
    const result = m.tavrel_session_take(a, at, n);
    m.tavrel_free(at);
    return taken(a, result);
  });
  postMessage({ type: "taken", id: msg.id, found }, found.filter((f) => f.job).map((f) => f.job));
}

// A file given for one record.
function takeFor(a, msg) {
  const [at, n] = text(msg.name);
  const answer = taken(a, m.tavrel_session_take_for(a, msg.record, at, n));
  m.tavrel_free(at);
  postMessage({ type: "taken", id: msg.id, ...answer }, answer.job ? [answer.job] : []);
}

// The rebuilt archive as pieces: the bytes made here in one buffer, the
// game's ranges and the kept entries by position and record.
function write(a, msg) {
  const result = m.tavrel_session_write(a);
  if (result !== Putback.done) {
    postMessage({ type: "written", id: msg.id, result, message: message(a) });
    return;
  }
  const pieces = [];
  let made = 0;
  for (let i = 0; i < m.tavrel_piece_count(a); ++i) {
    const piece = { kind: m.tavrel_piece_kind(a, i), at: Number(m.tavrel_piece_at(a, i)), size: m.tavrel_piece_size(a, i) };
    if (piece.kind === Piece.bytes) made = Math.max(made, piece.at + piece.size);
    pieces.push(piece);
  }
  const bytes = m.bytes(m.tavrel_piece_bytes(a), made).slice().buffer;
  postMessage({ type: "written", id: msg.id, result, pieces, bytes }, [bytes]);
}

// Encodes a job's WAV file, and keeps the entry made: its handle, its size
// and its sound as tavrel decodes it; with the bytes of the entry it
// replaces (msg.original, a slice of the game), the loudness of both.
function encode(a, msg) {
  const wav = new Uint8Array(reader.readAsArrayBuffer(msg.wav));
  const original = msg.original ? new Uint8Array(reader.readAsArrayBuffer(msg.original)) : new Uint8Array(0);
  const at = inModule(wav);
  const job = inModule(new Uint8Array(msg.job));
  const originalAt = inModule(original);
  const result = m.tavrel_encode_fitted(a, job, msg.job.byteLength, at, wav.length, originalAt, original.length);
  m.tavrel_free(at);
  m.tavrel_free(job);
  m.tavrel_free(originalAt);
  const loudness = (which) => text8(m.tavrel_loudness(a, which), m.tavrel_loudness_length(a, which));
  const answer = {
    type: "encoded", id: msg.id, result, message: message(a),
    loudnessOriginal: loudness(Loudness.original), loudness: loudness(Loudness.replacement),
  };
  if (result === Putback.done) {
    const entry = m.tavrel_made(a);
    Object.assign(answer, { entry, size: m.tavrel_entry_size(entry) });
    if (m.tavrel_decode_given(a, m.tavrel_entry_data(entry), m.tavrel_entry_size(entry)) === Decoded.ok) {
      Object.assign(answer, soundInfo(a));
    }
    m.tavrel_release(a);
  }
  postMessage(answer);
}

// A kept entry's bytes, for the archive the page puts together.
function entryBlob(msg) {
  const blob = new Blob([m.bytes(m.tavrel_entry_data(msg.entry), m.tavrel_entry_size(msg.entry))]);
  postMessage({ type: "entry", id: msg.id, blob });
}

let archive = 0;
// One request at a time, in their order: a decode waits on its read.
let working = ready;
onmessage = (event) => {
  working = working.then(() => answer(event.data));
};

async function answer(msg) {
  try {
    if (msg.type === "open") {
      // An encoder has no file: it reads nothing of the archive.
      file = msg.file;
      streams.splice(0, 2, emptyStream(), emptyStream());
      if (archive) m.tavrel_close(archive);
      archive = m.tavrel_open(BigInt(file?.size ?? 0));
      if (!archive) throw noMemory();
      const saves = msg.list ? list(archive, msg.id) : (file && m.tavrel_check_header(archive), null);
      // What the fit's controls offer before anything is chosen.
      const defaults = {
        target: lineText(archive, m.tavrel_fit_suggestion(archive, Fit.loudness)),
        ceiling: lineText(archive, m.tavrel_fit_suggestion(archive, Fit.truePeak)),
      };
      postMessage({ type: "opened", id: msg.id, saves, defaults });
    } else if (msg.type === "decode") {
      await decode(archive, msg);
    } else if (msg.type === "session-open") {
      sessionOpen(archive, msg);
    } else if (msg.type === "take") {
      take(archive, msg);
    } else if (msg.type === "take-for") {
      takeFor(archive, msg);
    } else if (msg.type === "put-back") {
      m.tavrel_session_put_back(archive, msg.record);
      postMessage({ type: "put-back", id: msg.id });
    } else if (msg.type === "kept") {
      postMessage({ type: "kept", id: msg.id, result: m.tavrel_session_kept(archive, msg.record, msg.ticket, msg.size) });
    } else if (msg.type === "write") {
      write(archive, msg);
    } else if (msg.type === "fit") {
      fit(archive, msg);
    } else if (msg.type === "measure") {
      measure(archive, msg);
    } else if (msg.type === "encode") {
      encode(archive, msg);
    } else if (msg.type === "entry-blob") {
      entryBlob(msg);
    } else if (msg.type === "entry-free") {
      m.tavrel_entry_free(msg.entry);
      postMessage({ type: "freed", id: msg.id });
    }
  } catch (error) {
    postMessage({ type: "error", id: msg.id, message: String(error && error.message), result: error?.result });
  }
}
