// The facade's C interface in node, without a browser: archives held in
// memory behind the same imports the page gives the module.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { describe, test } from "node:test";
import vm from "node:vm";
import { constantsScript, enumsOf, exportsOf } from "../facade.mjs";
import { root, wv5aLong } from "./support.mjs";

const wasm = new WebAssembly.Module(readFileSync(join(root, "build/web/tavrel.wasm")));

// The page's own loader of the module (a plain script, as the worker has it).
const { tavrelInstance } = vm.runInNewContext(
  `${readFileSync(join(root, "web/loader.js"), "utf8")}; ({ tavrelInstance })`,
  { WebAssembly, TextDecoder, TextEncoder }
);

// The page's constants, as the build makes them of facade.h.
const { Fit, Loudness, Putback } = vm.runInNewContext(
  `${constantsScript(readFileSync(join(root, "web/facade.h"), "utf8"))}; ({ Fit, Loudness, Putback })`
);

// An instance reading `archive` (bytes); each call returns unsigned numbers.
// m.decoded holds what the module handed over as it decoded, [bytes (a
// copy), done, total] each.
// m.reads holds where the module read, [start, count] each.
function facade(archive) {
  const decoded = [];
  const instance = tavrelInstance(wasm, {
    decoded: (bytes, done, total) => decoded.push([Buffer.from(bytes), done, total]),
    read(start, count) {
      // The facade asks only for bytes that are there.
      if (start + count > archive.length) throw new Error(`read past the end: ${start} + ${count}`);
      m.reads.push([start, count]);
      return archive.subarray(start, start + count);
    },
  });
  const m = { memory: instance.memory };
  for (const [name, f] of Object.entries(instance)) {
    if (typeof f === "function") m[name.replace(/^tavrel_/, "")] = f;
  }
  const memory = instance.memory;
  m.bytes = (ptr, n) => Buffer.from(new Uint8Array(memory.buffer, ptr, n));
  m.archive = m.open(BigInt(archive.length));
  m.reads = [];
  m.decoded = decoded;
  m.put = (bytes) => {
    const at = m.alloc(bytes.length);
    new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
    return at;
  };
  return m;
}

const u16 = (v) => [v & 0xff, v >>> 8];
const u32 = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, v >>> 24];

// An archive: 28-byte header, entries from byte 28, 3072-byte footer, the
// directory; `records` override what the entries would give.
function archive({ entries = [], magic = "FL4.0\0", footerSize = 3072, fileCount, data_base = 28, tail = [] }) {
  const body = [];
  const dir = [];
  let at = 28;
  for (const e of entries) {
    const name = Buffer.from(e.name, "latin1");
    dir.push(...u32(e.offset ?? at - data_base), ...u32(e.size ?? e.data.length), name.length, ...name);
    body.push(...e.data);
    at += e.data.length;
  }
  const head = [...Buffer.from(magic, "latin1"), 0, 0, ...u16(data_base), ...u32(footerSize), ...u32(at),
    ...u32(fileCount ?? entries.length), 0, 0, 0, 0, 0, 0];
  return Buffer.from([...head, ...body, ...new Array(3072).fill(0), ...dir, ...tail]);
}

// Mono, 22050 Hz, 3 frames: one literal run of deltas 1, 2, 3.
const wv5a = [..."WV5A"].map((c) => c.charCodeAt(0)).concat(u16(1), u32(22050), u32(3), u32(1), [0, 3, 1, 2, 3]);

describe("facade", () => {
  test("a null handle is answered, never trapped on", () => {
    const m = facade(Buffer.alloc(0));
    assert.equal(m.check_header(0), 1);
    assert.equal(m.next_record(0), 1);
    assert.equal(m.decode(0, 0, 0), 1);
    assert.equal(m.pcm_size(0), 0);
    assert.equal(m.output_name_length(0), 0);
    m.release(0);
    m.close(0);
  });

  test("header verdicts in the tool's order", () => {
    const cases = [
      [Buffer.from("FL4.0\0"), 1],
      [archive({ magic: "FL4.1\0", entries: [{ name: "a", data: [] }] }), 1],
      [archive({ magic: "FL4.0x", entries: [{ name: "a", data: [] }] }), 1],
      [archive({ fileCount: 0, footerSize: 3071 }), 2],
      [archive({ footerSize: 3071, entries: [{ name: "a", data: [] }] }), 3],
      [archive({ footerSize: 0xffffffff, entries: [{ name: "a", data: [] }] }), 0],
    ];
    for (const [bytes, verdict] of cases) {
      const m = facade(bytes);
      assert.equal(m.check_header(m.archive), verdict, bytes.subarray(0, 6).toString("latin1"));
    }
  });

  test("records: names end at a zero byte, the walk stops at a record past the end", () => {
    const bytes = archive({
      entries: [{ name: "a.b\0junk", data: [1, 2] }, { name: "second.wv3", data: [3] }],
      fileCount: 3,
      tail: [0, 0, 0, 0, 0, 0, 0, 0, 200, 1, 2],
    });
    const m = facade(bytes);
    assert.equal(m.check_header(m.archive), 0);
    const part = (which) => m.bytes(m.row_part(m.archive, which), m.row_part_length(m.archive, which)).toString("latin1");
    const seen = [];
    while (m.next_record(m.archive) === 0) {
      m.list_entry(m.archive);
      seen.push([part(0), part(1), part(2), m.record_offset(m.archive), m.record_size(m.archive)]);
    }
    assert.deepEqual(seen, [["a.b", "00000000", "2", 0, 2], ["second.wv3", "00000002", "1", 2, 1]]);
    // No more records than file_count, though more lie there.
    const counted = facade(archive({ entries: [{ name: "a", data: [] }, { name: "b", data: [] }], fileCount: 1 }));
    assert.equal(counted.check_header(counted.archive), 0);
    assert.equal(counted.next_record(counted.archive), 0);
    assert.equal(counted.next_record(counted.archive), 1);
  });

  test("output names: the last '.' on replaced, code page 932 names in UTF-8", () => {
    const cases = [
      ["title.theme.wv3", "title.theme.wav"],
      ["ends.", "ends.wav"],
      ["no_dot", "no_dot.wav"],
      ["", ".wav"],
      ["\x90\xED\x93\xAC.ver2.wv3", "戦闘.ver2.wav"],
      ["bgm/\x83\x5C.wv3", "bgm/ソ.wav"],
      ["bad\x81.wv3", "bad\x81.wav"],  // no code page 932 text: the bytes as they are
    ];
    for (const [name, output] of cases) {
      const m = facade(archive({ entries: [{ name, data: [] }] }));
      m.check_header(m.archive);
      assert.equal(m.next_record(m.archive), 0);
      const got = m.bytes(m.output_name(m.archive), m.output_name_length(m.archive));
      assert.ok(got.equals(Buffer.from(output, /[^\x00-\xff]/.test(output) ? "utf8" : "latin1")), name);
    }
  });

  test("names tavrel writes and names it refuses", () => {
    // Output names a/b.wav and ..x.wav, then three that lead outside.
    const names = ["a/b.wv5", "..x.wv5", "../x.wv5", "/x.wv5", "a/../b.wv5"];
    const m = facade(archive({ entries: names.map((name) => ({ name, data: wv5a })) }));
    assert.equal(m.check_header(m.archive), 0);
    const lines = [];
    while (m.next_record(m.archive) === 0) lines.push(m.list_entry(m.archive));
    assert.deepEqual(lines, [0, 0, 4, 4, 4]);
  });

  test("where saves put a record's file: Windows' separators as '/', and the names left out", () => {
    const katakana = "\xB1".repeat(100);  // one byte each here, three in UTF-8
    const cases = [
      ["a\\b.wv5", 0, 0, "a/b.wav"],
      ["\x83\x5C.wv5", 0, 0, "ソ.wav"],  // its 5C byte is no separator
      // No code page 932 text: its bytes, a lead byte's next one its own.
      ["bad\xA0\x81\\x.wv5", 0, 8, "bad%A0%81_x.wav"],
      ["bad\xA0\\y.wv5", 0, 8, "bad%A0/y.wav"],
      // Not written on Linux either: its line says so, and no save holds it.
      [`${katakana}.wv5`, 5, 11, ""],
      ["..\\..\\x.wv5", 0, 10, ""],
      ["C:\\win\\x.wv5", 0, 10, ""],
      ["\\\\srv\\x.wv5", 0, 10, ""],
      ["bgm\\con.wv5", 0, 8, "bgm/con_.wav"],
    ];
    const m = facade(archive({ entries: cases.map(([name]) => ({ name, data: wv5a })) }));
    assert.equal(m.check_header(m.archive), 0);
    const lines = [];
    while (m.next_record(m.archive) === 0) lines.push(m.list_entry(m.archive));
    assert.equal(m.plan_saves(m.archive), 0);
    cases.forEach(([name, line, save, path], i) => {
      const got = m.bytes(m.row_save_path(m.archive, i), m.row_save_path_length(m.archive, i)).toString();
      assert.deepEqual([lines[i], m.row_save(m.archive, i), got], [line, save, path], name);
    });
  });

  test("the console's texts as tavrel prints them, in UTF-8 without their line end", () => {
    const m = facade(Buffer.alloc(0));
    const text = (status) => {
      assert.equal(status, 0);
      return m.bytes(m.line(m.archive), m.line_length(m.archive)).toString();
    };
    // How an entry's line ends, for each web_ending.
    const endings = [0, 1, 2, 3].map((e) => text(m.ending_line(m.archive, e)));
    assert.deepEqual(endings, ["", " - デコードできません.", " - 書き込めません.", ""]);
    assert.equal(m.ending_line(m.archive, 4), 1);
    // The closing line follows a walk, after an accepted header only.
    const closing = [0, 1, 2, 3, 4, 0xffffffff].map((v) => text(m.closing_line(m.archive, v)));
    assert.deepEqual(closing, ["終了しました.", "", "", "", "", ""]);
  });

  test("decoding given bytes: the entry tavrel reads from the rebuilt archive", () => {
    const m = facade(Buffer.alloc(0));
    const at = m.put(Buffer.from(wv5a));
    assert.equal(m.decode_given(m.archive, at, wv5a.length), 0);
    assert.equal(m.pcm_size(m.archive), 6);
    assert.equal(m.decode_given(m.archive, at, wv5a.length - 1), 1);  // cut short
    assert.equal(m.pcm_size(m.archive), 0);
    m.free(at);
  });

  test("decoding: the WAV header and samples, entries outside the file refused", () => {
    const bytes = archive({ entries: [{ name: "s.wv5", data: wv5a }] });
    const m = facade(bytes);
    assert.equal(m.check_header(m.archive), 0);
    assert.equal(m.decode(m.archive, 0, wv5a.length), 0);
    assert.equal(m.wav_header_size(), 44);
    const header = m.bytes(m.wav_header(m.archive), 44);
    assert.equal(header.toString("latin1", 0, 4), "RIFF");
    assert.equal(header.readUInt32LE(40), 6);
    assert.equal(m.pcm_size(m.archive), 6);
    const pcm = m.bytes(m.pcm(m.archive), 6);
    assert.deepEqual([0, 2, 4].map((i) => pcm.readInt16LE(i)), [1, 3, 6]);
    const peaks = new Float32Array(m.memory.buffer, m.peaks(m.archive, 3), 6);
    assert.deepEqual([...peaks].map((p) => p * 32768), [0, 1, 0, 3, 0, 6]);
    assert.equal(m.peaks(m.archive, 0), 0);
    assert.equal(m.peaks(m.archive, 1 << 17), 0);  // more columns than a canvas has
    m.release(m.archive);
    assert.equal(m.pcm_size(m.archive), 0);
    const cases = [
      [bytes.length - 28, 1],  // starts at the end
      [0, bytes.length],       // runs past it
      [0xffffffff, 1],
      [0, 0xffffffff],
    ];
    for (const [position, size] of cases) {
      assert.equal(m.decode(m.archive, position, size), 1, `${position} ${size}`);
      assert.equal(m.pcm_size(m.archive), 0);
    }
    // Where a decode reads, which the worker reads ahead: data_base on, not wrapped.
    assert.deepEqual([0, 6, 0xffffffff].map((offset) => m.entry_position(m.archive, offset)), [28n, 34n, 0xffffffffn + 28n]);
    const based = facade(archive({ data_base: 0x1000, entries: [{ name: "s.wv5", data: wv5a }] }));
    assert.equal(based.check_header(based.archive), 0);
    assert.equal(based.entry_position(based.archive, 5), 0x1005n);
    assert.equal(m.entry_position(0, 5), 0n);
    // Refused before its size became an allocation.
    assert.ok(m.memory.buffer.byteLength < 16 << 20);
    assert.equal(m.decode(m.archive, 0, wv5a.length - 1), 1);  // cut short
  });

  test("decoding hands over the WAV file as it is made: its header, then each stretch of samples", () => {
    // A stretch ends where a run does, at most 512 KiB after the last.
    const stretch = 512 << 10;
    for (const samples of [0, 3, stretch / 2, 3 * (stretch / 2) + 300]) {
      const data = [...wv5aLong(samples)];
      const m = facade(archive({ entries: [{ name: "long.wv5", data }] }));
      assert.equal(m.check_header(m.archive), 0);
      const at = m.put(Buffer.from(data));
      for (const decode of [() => m.decode(m.archive, 0, data.length), () => m.decode_given(m.archive, at, data.length)]) {
        m.decoded.length = 0;
        assert.equal(decode(), 0);
        const what = `${samples} samples: ${JSON.stringify(m.decoded.map(([b, ...rest]) => [b.length, ...rest]))}`;
        const [[header, zero, headerTotal], ...rest] = m.decoded;
        assert.ok(header.equals(m.bytes(m.wav_header(m.archive), 44)), what);
        assert.deepEqual([zero, headerTotal], [0, 2 * samples], what);
        assert.ok(rest.length >= Math.ceil((2 * samples) / stretch), what);
        const step = ([, done], i) => done - (rest[i - 1]?.[1] ?? 0);
        assert.ok(rest.every((d, i) => step(d, i) > 0 && step(d, i) <= stretch && step(d, i) === d[0].length), what);
        assert.ok(rest.every(([, , total]) => total === 2 * samples), what);
        assert.equal(rest.at(-1)?.[1] ?? 0, 2 * samples, what);
        // What was handed over is the samples as they stay: 1, 2, 3 ... wrapping.
        const pcm = Buffer.concat(rest.map(([b]) => b));
        assert.ok(pcm.equals(m.bytes(m.pcm(m.archive), 2 * samples)), what);
        const values = new Int16Array(pcm.buffer, pcm.byteOffset, samples);
        const wrong = values.findIndex((v, i) => v !== (((i + 1) << 16) >> 16));
        assert.equal(wrong, -1, `sample ${wrong} of ${samples}`);
      }
      m.free(at);
    }
  });

  test("the WAV file's CRC-32, when asked for: zlib's of its bytes; none for a decode that failed", () => {
    const stretch = 512 << 10;
    // Ends cut short: the last run is missing, found only after the
    // stretches before it were handed over.
    const cut = (bytes) => bytes.subarray(0, bytes.length - 4);
    const sounds = [
      ["3 samples (50 bytes: a tail after 8-byte steps)", Buffer.from(wv5a), true],
      ["stretches and a tail", wv5aLong(3 * (stretch / 2) + 301), true],
      ["cut short", cut(wv5aLong(3 * stretch)), false],
    ];
    const good = wv5aLong(1000);
    for (const [what, data, decodes] of sounds) {
      const bytes = archive({ entries: [{ name: "a.wv5", data: good }, { name: "b.wv5", data }] });
      const m = facade(bytes);
      assert.equal(m.check_header(m.archive), 0);
      const file = () => Buffer.concat([m.bytes(m.wav_header(m.archive), 44), m.bytes(m.pcm(m.archive), m.pcm_size(m.archive))]);
      const at = m.put(data);
      const decodes_ = [
        ["read", () => m.decode(m.archive, good.length, data.length)],
        ["given", () => m.decode_given(m.archive, at, data.length)],
      ];
      for (const [how, decode] of decodes_) {
        m.keep_crc(m.archive, 0);
        assert.equal(decode(), decodes ? 0 : 1, `${what}, ${how}`);
        assert.equal(m.wav_crc(m.archive), 0, `${what}, ${how}, not asked`);
        m.keep_crc(m.archive, 1);
        // After a decode with a CRC, so that one left behind would show.
        assert.equal(m.decode(m.archive, 0, good.length), 0);
        assert.notEqual(m.wav_crc(m.archive), 0);
        assert.equal(decode(), decodes ? 0 : 1, `${what}, ${how}`);
        assert.equal(m.wav_crc(m.archive), decodes ? crc32(file()) : 0, `${what}, ${how}`);
      }
      m.free(at);
    }
    // An entry outside the archive is never read: no CRC either.
    const m = facade(archive({ entries: [{ name: "a.wv5", data: good }] }));
    assert.equal(m.check_header(m.archive), 0);
    m.keep_crc(m.archive, 1);
    assert.equal(m.decode(m.archive, 0, good.length), 0);
    assert.equal(m.decode(m.archive, 0, 1 << 20), 1);
    assert.equal(m.wav_crc(m.archive), 0);
  });

  test("the extraction layer's calls answer a null handle too", () => {
    const m = facade(Buffer.alloc(0));
    assert.equal(m.list_entry(0), 1);
    assert.equal(m.row_ending(0), 1);
    assert.equal(m.row_decoded(0), 1);
    assert.equal(m.ending_line(0, 1), 1);
    assert.equal(m.closing_line(0, 0), 1);
    assert.equal(m.row_part_length(0, 0), 0);
    assert.equal(m.sound_field(0, 0), 0);
    assert.equal(m.plan_saves(0), 1);
    assert.equal(m.row_save(0, 0), 11);
    assert.equal(m.row_save_path_length(0, 0), 0);
    assert.equal(m.row_winner(0, 5), 5);
    assert.equal(m.header_line(0, 0, 0, 0), 1);
    assert.equal(m.line_length(0), 0);
  });

  test("the header's line as tavrel prints it, in UTF-8, for every verdict", () => {
    const line = (bytes, verdict, path) => {
      const m = facade(bytes);
      m.check_header(m.archive);
      const name = Buffer.from(path);
      assert.equal(m.header_line(m.archive, verdict, m.put(name), name.length), 0);
      return m.bytes(m.line(m.archive), m.line_length(m.archive)).toString();
    };
    const one = [{ name: "a", data: [] }];
    assert.equal(line(archive({ entries: one, fileCount: 0x80000000 }), 0, "曲.fl4"), "曲.fl4：-2147483648 files");
    assert.equal(line(archive({ magic: "FL4.1\0" }), 1, "x.fl4"), "ファイル x.fl4 は FL4.0 アーカイブではありません.");
    assert.equal(line(archive({ fileCount: 0 }), 2, "x.fl4"), "アーカイブ内にファイルが見つかりません.");
    assert.equal(line(archive({ entries: one, footerSize: 3071 }), 3, "x.fl4"), "フッタサイズが異常です（3071bytes）.");
    assert.equal(line(Buffer.alloc(0), 4, "gone.fl4"), "ファイル gone.fl4 を開けません.");
    const m = facade(Buffer.alloc(0));
    const text = (r) => m.bytes(m.reason(r), m.reason_length(r)).toString();
    assert.equal(text(0), "");
    assert.equal(text(3), "not enough memory to hold this entry");
    assert.equal(text(12), "");
  });

  test("rows: the line's parts, its ending, the sound's fields", () => {
    const bytes = archive({
      entries: [
        { name: "\x90\xED\x93\xAC\x1b[2J.wv5", data: wv5a },  // 戦闘, then an escape sequence
        { name: "t.txt", data: [1, 2, 3] },
        { name: "bad\x81.wv5", data: wv5a },
        { name: "../up.wv5", data: wv5a },
        { name: `${"\xb1".repeat(100)}.wv5`, data: wv5a },  // 100 half-width katakana: 300 bytes of UTF-8
        { name: "far.wv5", data: [], offset: 0xfffffff0, size: 0x80000000 },
      ],
    });
    const m = facade(bytes);
    assert.equal(m.check_header(m.archive), 0);
    const part = (which) => m.bytes(m.row_part(m.archive, which), m.row_part_length(m.archive, which)).toString("latin1");
    const rows = [];
    while (m.next_record(m.archive) === 0) {
      const line = m.list_entry(m.archive);
      rows.push([line, m.row_ending(m.archive), Buffer.from(part(0), "latin1").toString(), part(1), part(2),
        m.row_decoded(m.archive), m.sound_field(m.archive, 0), m.sound_field(m.archive, 1), m.sound_field(m.archive, 3)]);
    }
    // The line's result, its ending, the parts, what decoding gave, the fields.
    assert.deepEqual(rows, [
      [0, 0, "戦闘?[2J.wv5", "00000000", "23", 0, 1, 22050, 6],
      [1, 1, "t.txt", "00000017", "3", 1, 0, 0, 0],
      [0, 0, "bad\ufffd.wv5", "0000001A", "23", 0, 1, 22050, 6],  // its bytes, which UTF-8 shows so
      [4, 2, "../up.wv5", "00000031", "23", 0, 1, 22050, 6],
      [5, 2, `${"ｱ".repeat(100)}.wv5`, "00000048", "23", 0, 1, 22050, 6],
      [2, 1, "far.wv5", "FFFFFFF0", "-2147483648", 2, 0, 0, 0],
    ]);
  });

  test("saves: apart, under names Windows takes, the later of two entries for one file winning", () => {
    const names = [
      "\xfd.wv5", "\xfe.wv5", "\xa0.wv5", "\xef\xbb\xbf.wv5", "\x81.wv5", "\x80\x81.wv5",  // no code page 932 text
      "Mix.wv5", "mix.wv5", "a?b.wv5", "a_b.wv5", "con.wv5", "dup.wv3", "dup.wv5", "t.txt", "..\\up.wv5",
    ];
    const m = facade(archive({ entries: names.map((name) => ({ name, data: name === "t.txt" ? [1] : wv5a })) }));
    assert.equal(m.check_header(m.archive), 0);
    while (m.next_record(m.archive) === 0) m.list_entry(m.archive);
    const path = (i) => m.bytes(m.row_save_path(m.archive, i), m.row_save_path_length(m.archive, i)).toString();
    // Before the saves are settled: each row by its own name.
    assert.deepEqual([m.row_save(m.archive, 8), path(8), m.row_save(m.archive, 7), path(7)], [8, "a_b.wav", 0, "mix.wav"]);
    assert.equal(m.plan_saves(m.archive), 0);
    const got = names.map((_, i) => [m.row_save(m.archive, i), path(i), m.row_winner(m.archive, i)]);
    assert.deepEqual(got, [
      [8, "%FD.wav", 0], [8, "%FE.wav", 1], [8, "%A0.wav", 2], [0, "\ufeff.wav", 3], [8, "%81.wav", 4],
      [8, "%80%81.wav", 5], [0, "Mix.wav", 6], [8, "mix (2).wav", 7], [8, "a_b (2).wav", 8], [0, "a_b.wav", 9],
      [8, "con_.wav", 10], [9, "dup.wav", 12], [0, "dup.wav", 12], [11, "", 13], [10, "", 14],
    ]);
    // A row past the last is no row's.
    assert.deepEqual([m.row_save(m.archive, 15), m.row_save_path_length(m.archive, 15), m.row_winner(m.archive, 15)], [11, 0, 15]);
  });

  test("putting back: a session that takes files, hands out jobs and writes pieces that keep what it is not given", () => {
    const wav = (rate) => Buffer.from([..."RIFF"].map((c) => c.charCodeAt(0)).concat(u32(40), [..."WAVEfmt "].map((c) => c.charCodeAt(0)),
      u32(16), u16(1), u16(1), u32(rate), u32(2 * rate), u16(2), u16(16), [..."data"].map((c) => c.charCodeAt(0)), u32(4), [1, 0, 2, 0]));
    const bytes = archive({ entries: [
      { name: "s.wv5", data: wv5a }, { name: "t.txt", data: [1, 2, 3, 4, 5] },
      { name: "a/x.wv5", data: wv5a }, { name: "b/x.wv5", data: wv5a },
    ] });
    const m = facade(bytes);
    const text = (t) => {
      const b = Buffer.from(t);
      return [m.put(b), b.length];
    };
    const message = (h = m) => h.bytes(h.message(h.archive), h.message_length(h.archive)).toString();
    assert.equal(m.check_header(m.archive), 0);
    while (m.next_record(m.archive) === 0) m.list_entry(m.archive);
    // The header, the footer and the directory read again, once, and no
    // entry: the listing decoded them.
    const entries = (reads) => reads.filter(([start]) => start >= 28 && start < 28 + 3 * wv5a.length + 5);
    m.reads = [];
    assert.equal(m.session_open(m.archive, ...text("game.fl4")), 0);
    assert.deepEqual([0, 1, 2, 3, 4].map((r) => m.session_replaceable(m.archive, r)), [1, 0, 1, 1, 0]);
    const takes = [
      ["s.wav", 0, 0, ""],
      ["./s.wav", 0, 0, ""],
      ["t.wav", 2, null, "t.wav: matches no sound entry of game.fl4"],  // no sound
      ["a/x.wav", 0, 2, ""],
      ["x.wav", 3, null, "x.wav: its name fits several files of sound entries of game.fl4 (a/x.wav, b/x.wav): give the one of them meant"],
    ];
    for (const [name, result, record, said] of takes) {
      m.session_batch(m.archive);
      assert.equal(m.session_take(m.archive, ...text(name)), result, name);
      if (record !== null) assert.equal(m.session_record(m.archive), record, name);
      else assert.equal(message(), said);
    }
    assert.deepEqual(entries(m.reads), []);
    // In one batch, an entry is replaced once, as tavrel-pack refuses a second input for it.
    m.session_batch(m.archive);
    assert.equal(m.session_take(m.archive, ...text("s.wav")), 0);
    assert.equal(m.session_take(m.archive, ...text("./s.wav")), 4);
    assert.equal(message(), "./s.wav: replaces the same entry as s.wav");
    assert.equal(m.session_take_for(m.archive, 1, ...text("in.wav")), 2);
    assert.equal(message(), "in.wav: entry t.txt is no sound that tavrel-pack replaces");
    m.session_batch(m.archive);
    assert.equal(m.session_take(m.archive, ...text("./s.wav")), 0);
    const ticket = m.session_ticket(m.archive);
    const job = m.bytes(m.job(m.archive), m.job_length(m.archive));

    // Another instance encodes the job, with no archive: a worker.
    const worker = facade(Buffer.alloc(0));
    const encode = (file) => {
      const at = worker.put(file);
      const r = worker.encode_job(worker.archive, worker.put(job), job.length, at, file.length);
      worker.free(at);
      return [r, message(worker)];
    };
    assert.deepEqual(encode(Buffer.from("RIFF")), [5, "./s.wav: not a RIFF/WAVE file"]);
    assert.deepEqual(encode(wav(8000)), [0, "./s.wav: warning: 8000 Hz mono, the entry it replaces had 22050 Hz mono\n"]);
    worker.entry_free(worker.made(worker.archive));
    assert.deepEqual(encode(wav(22050)), [0, ""]);
    const made = worker.made(worker.archive);
    const entry = Buffer.from(worker.bytes(worker.entry_data(made), worker.entry_size(made)));
    assert.equal(entry.toString("latin1", 0, 4), "WV5A");
    // Bytes that are no job: a format, a kind or a search out of range, cut short.
    const good = wav(22050);
    for (const [at, value] of [[0, 2], [1, 2], [10, 2]]) {
      const bad = Buffer.from(job);
      bad[at] = value;
      assert.equal(worker.encode_job(worker.archive, worker.put(bad), bad.length, worker.put(good), good.length), 5, `byte ${at}`);
    }
    assert.equal(worker.encode_job(worker.archive, worker.put(job), 11, worker.put(good), good.length), 5);

    // The session takes the entry for its take; a stale take's is refused.
    assert.equal(m.session_kept(m.archive, 0, ticket - 1, entry.length), 4);
    assert.equal(m.session_kept(m.archive, 0, ticket, entry.length), 0);
    m.reads = [];
    assert.equal(m.session_write(m.archive), 0);
    assert.deepEqual(m.reads, []);
    const pieces = [];
    for (let i = 0; i < m.piece_count(m.archive); ++i) {
      const [kind, at, size] = [m.piece_kind(m.archive, i), Number(m.piece_at(m.archive, i)), m.piece_size(m.archive, i)];
      pieces.push(kind === 0 ? m.bytes(m.piece_bytes(m.archive) + at, size) : kind === 1 ? bytes.subarray(at, at + size) : (assert.equal(at, 0), entry));
    }
    const out = Buffer.concat(pieces);
    const again = facade(out);
    assert.equal(again.check_header(again.archive), 0);
    const sizes = [];
    while (again.next_record(again.archive) === 0) sizes.push(again.record_size(again.archive));
    assert.deepEqual(sizes, [entry.length, 5, wv5a.length, wv5a.length]);
    assert.ok(out.subarray(28 + entry.length, 28 + entry.length + 5).equals(Buffer.from([1, 2, 3, 4, 5])));
    assert.ok(out.subarray(28, 28 + entry.length).equals(entry));

    // Put back, the record keeps the game's bytes: the archive is the game.
    m.session_put_back(m.archive, 0);
    assert.equal(m.session_write(m.archive), 0);
    const kept = [];
    for (let i = 0; i < m.piece_count(m.archive); ++i) {
      const [kind, at, size] = [m.piece_kind(m.archive, i), Number(m.piece_at(m.archive, i)), m.piece_size(m.archive, i)];
      assert.notEqual(kind, 2);
      kept.push(kind === 0 ? m.bytes(m.piece_bytes(m.archive) + at, size) : bytes.subarray(at, at + size));
    }
    assert.ok(Buffer.concat(kept).equals(bytes));
  });

  test("fitting: the page's choices read by tavrel-pack's rule, carried in the job, the entry replaced measured where it is encoded", () => {
    const bytes = archive({ entries: [{ name: "s.wv5", data: wv5a }] });
    const m = facade(bytes);
    const text = (h, t) => {
      const b = Buffer.from(t);
      return [h.put(b), b.length];
    };
    const message = (h = m) => h.bytes(h.message(h.archive), h.message_length(h.archive)).toString();
    const fit = (...values) => m.session_fit(m.archive, ...values.flatMap((v) => text(m, v)));
    const line = () => m.bytes(m.line(m.archive), m.line_length(m.archive)).toString();
    const suggested = (which) => (assert.equal(m.fit_suggestion(m.archive, which), 0), line());
    assert.deepEqual([Fit.loudness, Fit.truePeak, Fit.rate].map(suggested), ["-16.0", "-1.0", ""]);
    // Each refusal in tavrel-pack's words, and which choice it was about.
    const refusals = [
      [["5", "", "", ""], Fit.loudness, "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), not 5"],
      [["-16", "0.5", "", ""], Fit.truePeak, "--true-peak takes a ceiling in dBTP above -70 and at most 0 (such as -1), not 0.5"],
      [["", "-2", "", ""], Fit.truePeak, "--true-peak is the ceiling of the gain --loudness gives: it needs --loudness"],
      [["", "", "0", ""], Fit.rate, "--rate takes match or a rate from 8000 to 192000 Hz, not 0"],
      [["", "", "", "3"], Fit.channels, "--channels takes match, 1 or 2, not 3"],
    ];
    for (const [values, which, said] of refusals) {
      assert.equal(fit(...values), Putback.optionRefused, said);
      assert.equal(m.refused_fit(m.archive), which, said);
      assert.equal(message(), said);
    }
    // Chosen before the session opens, they apply to its takes.
    assert.equal(fit("-16", "", "", ""), 0);
    assert.equal(m.check_header(m.archive), 0);
    while (m.next_record(m.archive) === 0) m.list_entry(m.archive);
    assert.equal(m.session_open(m.archive, ...text(m, "game.fl4")), 0);
    m.session_batch(m.archive);
    assert.equal(m.session_take(m.archive, ...text(m, "s.wav")), 0);
    assert.deepEqual([Number(m.job_original_at(m.archive)), m.job_original_size(m.archive)], [28, wv5a.length]);
    const job = m.bytes(m.job(m.archive), m.job_length(m.archive));

    // A second of a 1 kHz sine 24 dB below full scale, mono.
    const frames = 22050;
    const samples = Buffer.alloc(2 * frames);
    for (let f = 0; f < frames; ++f) samples.writeInt16LE(Math.round(32768 * 10 ** (-24 / 20) * Math.sin((2 * Math.PI * 1000 * f) / 22050)), 2 * f);
    const wav = Buffer.concat([Buffer.from([..."RIFF"].map((c) => c.charCodeAt(0)).concat(u32(36 + samples.length),
      [..."WAVEfmt "].map((c) => c.charCodeAt(0)), u32(16), u16(1), u16(1), u32(22050), u32(44100), u16(2), u16(16),
      [..."data"].map((c) => c.charCodeAt(0)), u32(samples.length))), samples]);
    const worker = facade(Buffer.alloc(0));
    const loudness = (which) => worker.bytes(worker.loudness(worker.archive, which), worker.loudness_length(worker.archive, which)).toString();
    const encode = (jobBytes, original) =>
      worker.encode_fitted(worker.archive, worker.put(jobBytes), jobBytes.length, worker.put(wav), wav.length, worker.put(original), original.length);
    const game = Buffer.from(bytes.subarray(28, 28 + wv5a.length));
    assert.equal(encode(job, game), 0);
    assert.equal(message(worker), "s.wav: -24.0 LUFS brought to -16.0 LUFS: gain +8.0 dB, true peak -16.0 dBTP\n");
    assert.match(loudness(Loudness.original), /^too short to measure \(under 400 ms\), true peak -[0-9.]+ dBTP$/);
    assert.match(loudness(Loudness.replacement), /^-1(6\.[01]|5\.9) LUFS, true peak -1[56]\.[0-9] dBTP$/);
    worker.entry_free(worker.made(worker.archive));
    // No bytes of the entry replaced: nothing said of it.
    assert.equal(encode(job, Buffer.alloc(0)), 0);
    assert.equal(loudness(Loudness.original), "");

    // Bytes that are no job: a level, a flag or a target out of range.
    const target = (bad, v) => {
      bad.writeDoubleLE(v, 20);
      return bad;
    };
    for (const [what, bad] of [
      ["level", Buffer.from(job).fill(3, 13, 14)], ["flags", Buffer.from(job).fill(8, 12, 13)],
      ["target", target(Buffer.from(job), 0)], ["ceiling", Buffer.from(job).fill(0x7f, 28, 36)],
    ]) {
      assert.equal(encode(bad, game), Putback.wavRefused, what);
    }
  });

  test("the page's constants and the module's exports are read off facade.h", () => {
    const header = `
      __attribute__((import_module("env"), import_name("tavrel_read"))) int tavrel_read(int pos);
      enum web_step_kind : int {
          web_step_kind_done = 0,  // a comment, then
          web_step_kind_not_a_sound = 12,
      };
      int tavrel_walk(web_archive* a);  // tavrel_walk() again in a comment
      const char* tavrel_line(const web_archive* a);`;
    assert.deepEqual(enumsOf(header), [["StepKind", [["done", 0], ["notASound", 12]]]]);
    assert.match(constantsScript(header), /^const StepKind = Object.freeze\(\{ done: 0, notASound: 12 \}\);$/m);
    assert.deepEqual(exportsOf(header), ["tavrel_walk", "tavrel_line"]);
    // A member that is not its enum's is refused, not guessed.
    assert.throws(() => enumsOf("enum web_step : int { web_stop_done = 0 };"), /web_step_MEMBER/);
    assert.throws(() => enumsOf("enum web_step : int { web_step_done };"), /web_step_MEMBER/);
  });
});
