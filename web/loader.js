// Loads the module behind the page's imports: for the page's workers and
// for the node tests, which read the same file.
//   tavrelInstance(module, io): the module's functions (unsigned results)
//   and its memory, where io gives
//     read(start, count)       Uint8Array of `count` bytes of the archive, or null
//     decoded(bytes, done, total)  optional: the WAV file's bytes as they are
//                              decoded (its header, then each stretch of
//                              samples; a view of the module's memory, read
//                              during the call only), after which `done` of
//                              `total` sample bytes are decoded
"use strict";

function tavrelInstance(module, io) {
  let memory = null;
  const bytes = (ptr, length) => new Uint8Array(memory.buffer, ptr >>> 0, length >>> 0);
  const shiftJis = new TextDecoder("shift_jis", { fatal: true });
  const utf8 = new TextEncoder();
  // The module's standard output and files: none (EBADF for every call).
  const noFiles = () => 8;
  const instance = new WebAssembly.Instance(module, {
    wasi_snapshot_preview1: { fd_write: noFiles, fd_close: noFiles, fd_seek: noFiles },
    env: {
      // 0 when the bytes were there, as every call of the module says done.
      tavrel_read(pos, to, count) {
        const got = io.read(Number(pos), count >>> 0);
        if (!got || got.length !== count >>> 0) return 1;
        bytes(to, count).set(got);
        return 0;
      },
      tavrel_decoded: (ptr, count, done, total) => io.decoded?.(bytes(ptr, count), done >>> 0, total >>> 0),
      // The UTF-8 length written, or -1 when the bytes are no code page 932
      // text or do not fit.
      tavrel_cp932_to_utf8(inPtr, inLength, outPtr, capacity) {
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
  });
  memory = instance.exports.memory;
  // Unsigned results: sizes, offsets and pointers above 2^31 stay positive.
  const m = { memory, bytes };
  for (const [name, f] of Object.entries(instance.exports)) {
    if (typeof f === "function") {
      m[name] = (...args) => {
        const r = f(...args);
        return typeof r === "number" ? r >>> 0 : r;
      };
    }
  }
  m._initialize?.();
  return m;
}
