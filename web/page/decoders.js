// The decoders of a zip or folder save: as many workers as the browser
// reports cores, each decoding one row at a time ahead of the writing, the
// WAV files coming back in the rows' order. Files are decoded, or wait to
// be written, only while there are fewer than one a worker and they hold
// less than `budget` bytes together (a larger one goes alone): that bounds
// the memory a save takes, whatever the archive holds.
import { Channel } from "./channel.js";

export const budget = 256 << 20;

export class Decoders {
  constructor(file, count) {
    this.file = file;
    this.ended = false;
    this.idle = Array.from({ length: Math.max(1, count) }, () => new Channel(file, false));
    this.size = this.idle.length;
    this.all = new Set(this.idle);
    this.spares = []; // buffers of files written, for the next ones
  }

  // The buffer of a file that is written: a worker makes another file in
  // it. The largest are kept, one a worker and within the budget, and given
  // out first, so that most files fit the buffer they are given.
  giveBack(buffer) {
    this.spares.push(buffer);
    this.spares.sort((a, b) => a.byteLength - b.byteLength);
    let kept = this.spares.reduce((sum, b) => sum + b.byteLength, 0);
    while (this.spares.length > this.size || (this.spares.length > 0 && kept > budget)) kept -= this.spares.shift().byteLength;
  }

  // The WAV file of each of `rows` as the module makes it, in their order:
  // { row, msg } with the worker's answer (its result, the file's bytes and
  // CRC-32), or { row, error } when its worker failed. `request(row)` gives
  // the decode to ask for and the worker to ask (null: one of these), and
  // `bytes(row)` about how many bytes its file holds.
  async *files(rows, request, bytes) {
    const waiting = []; // the answers asked for and not yet taken, in order
    let held = 0; // their files' bytes
    let next = 0;
    const ask = () => {
      while (!this.ended && next < rows.length && this.idle.length > 0 && waiting.length < this.size &&
        (waiting.length === 0 || held + bytes(rows[next]) <= budget)) {
        const row = rows[next++];
        const [own, msg] = request(row);
        // The worker that answered last, whose memory is already grown.
        const channel = own ?? this.idle.pop();
        const spare = this.spares.pop();
        const asked = spare ? channel.request({ ...msg, spare }, [spare]) : channel.request(msg);
        const answer = asked.then((answered) => ({ row, msg: answered }), (error) => ({ row, error }));
        waiting.push({ answer, bytes: bytes(row) });
        held += bytes(row);
        answer.then(() => own || this.free(channel)).then(ask);
      }
    };
    ask();
    while (waiting.length > 0) {
      yield await waiting[0].answer;
      // Taken and written: the next rows may be asked for.
      held -= waiting.shift().bytes;
      ask();
    }
  }

  // A worker that has answered goes back to the idle ones; one that failed
  // is replaced by a new one.
  free(channel) {
    if (this.ended) return;
    if (channel.failed) {
      this.all.delete(channel);
      channel = new Channel(this.file, false);
      this.all.add(channel);
    }
    this.idle.push(channel);
  }

  end() {
    this.ended = true;
    for (const channel of this.all) channel.end();
  }
}
