// The player: one track at a time, decoded in the archive's decoder worker
// and played from its first stretch while the rest decodes (a replaced one
// in the worker that keeps its entry), with its position and waveform.
import { $ } from "./dom.js";
import { Decoded } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { Channel } from "./channel.js";
import { activity, percent, say } from "./activity.js";
import { clock, decodeOf, drawRow, soundOf } from "./rows.js";

// Interleaved 16-bit samples straight into the sound's own channel arrays;
// mono and stereo have loops of their own, several times faster.
function fill(buffer, samples) {
  const channels = buffer.numberOfChannels;
  const frames = buffer.length;
  const scale = 1 / 32768;
  if (channels === 1) {
    const p = buffer.getChannelData(0);
    for (let f = 0; f < frames; ++f) p[f] = samples[f] * scale;
  } else if (channels === 2) {
    const l = buffer.getChannelData(0);
    const r = buffer.getChannelData(1);
    for (let f = 0, i = 0; f < frames; ++f, i += 2) {
      l[f] = samples[i] * scale;
      r[f] = samples[i + 1] * scale;
    }
  } else {
    for (let c = 0; c < channels; ++c) {
      const p = buffer.getChannelData(c);
      for (let f = 0, i = c; f < frames; ++f, i += channels) p[f] = samples[i] * scale;
    }
  }
}

// The context plays at the track's own rate where the browser lets it, so
// that the stretches join sample for sample; elsewhere at its own.
function contextFor(rate) {
  const p = state.player;
  if (p.context?.sampleRate === rate) return p.context;
  try {
    const context = new AudioContext({ sampleRate: rate });
    p.context?.close().catch(() => {});
    p.context = context;
  } catch {
    p.context ??= new AudioContext();
  }
  return p.context;
}

// The first stretch starts this far ahead, so that the next ones, started
// at the times it reaches them, join it exactly: two render quanta.
const leadFrames = 256;

const duration = (track) => track.frames / track.rate;

// The piece of the track that holds `frame`, or -1 while it is not decoded.
function pieceAt(track, frame) {
  let lo = 0;
  let hi = track.pieces.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const piece = track.pieces[mid];
    if (frame < piece.frame) hi = mid - 1;
    else if (frame >= piece.frame + piece.buffer.length) lo = mid + 1;
    else return mid;
  }
  return -1;
}

export const player = {
  // Play on the row playing pauses it and plays it again; on another row,
  // plays that one from its start.
  toggleRow(row) {
    if (state.player.row === row && state.player.track) {
      if (state.player.playing) this.pause();
      else this.play();
      return;
    }
    this.playRow(row);
  },

  async playRow(row) {
    const archive = state.archive;
    const p = state.player;
    const want = ++p.want;
    const previous = p.row;
    this.stop();
    // A decode the decoder worker is still busy with is no longer wanted: a
    // new worker takes the track at once. (A replaced track's worker keeps
    // its entry: the next decode waits for it.)
    if (p.decoding?.channel === archive.decoder) {
      archive.decoder.end();
      archive.decoder = new Channel(archive.file, false);
    }
    p.row = row;
    p.peaks = null;
    if (previous && previous !== row) drawRow(previous);
    const sound = soundOf(row);
    const clicked = performance.now();
    // Made or woken while the click is still the user's, as browsers ask.
    const context = contextFor(sound.rate);
    context.resume().catch(() => {});
    const track = {
      channels: sound.channels,
      rate: sound.rate,
      frames: Math.floor(sound.pcmSize / 2 / sound.channels),
      header: null,
      pieces: [],
      decoded: 0, // frames
      complete: false,
    };
    p.track = track;
    p.playing = true;
    p.waiting = true;
    drawRow(row);
    $("track").textContent = row.name;
    $("player").hidden = false;
    this.tick();
    const job = activity.start((done, total) => t("decoding", row.name, percent(done, total)), 0);
    const [decoder, request] = decodeOf(archive, row, "play");
    const current = () => want === p.want && state.archive === archive;
    // Nothing to play: the row is no longer the player's, and the reason is said.
    const fails = (why) => {
      activity.end(job);
      this.reset();
      say(why);
    };
    const timings = { clickToSoundMs: null };
    // The sound's header, then its stretches, while the worker decodes.
    const update = (msg) => {
      if (!current()) return;
      if (msg.type === "sound") {
        Object.assign(track, { channels: msg.channels, rate: msg.rate, header: msg.header });
        track.frames = Math.floor(msg.pcmSize / 2 / msg.channels);
        this.show();
        return;
      }
      if (msg.type !== "stretch") return;
      job.total = msg.total;
      activity.step(job, msg.done);
      const samples = new Int16Array(msg.samples);
      const frames = samples.length / track.channels;
      if (frames === 0) return;
      let buffer;
      try {
        buffer = p.context.createBuffer(track.channels, frames, track.rate);
      } catch {
        fails(() => t("notHeld", row.name));
        return;
      }
      fill(buffer, samples);
      const piece = { frame: track.decoded, buffer, samples };
      track.pieces.push(piece);
      track.decoded += frames;
      if (track.pieces.length === 1) {
        // Read by the benchmark: from the click to the first sound.
        timings.clickToSoundMs = performance.now() - clicked + (1000 * leadFrames) / p.context.sampleRate;
        window.tavrelTimings = timings;
        document.body.dataset.playable = row.output;
      }
      this.arrived(piece);
    };
    const decoding = { channel: decoder };
    p.decoding = decoding;
    let msg;
    try {
      msg = await decoder.request(request, [], update);
    } catch (error) {
      if (current()) fails(() => t("notPlayed", error.message));
      return;
    } finally {
      if (p.decoding === decoding) p.decoding = null;
    }
    if (!current()) return;
    if (msg.result !== Decoded.ok) {
      fails({
        [Decoded.unplayable]: () => t("notPlayable", row.name, msg.channels, msg.rate),
        [Decoded.noMemory]: () => t("notPlayed", t("noMemory")),
      }[msg.result] ?? `${row.name}: ${archive.texts.cannotDecode}`);
      return;
    }
    activity.end(job);
    track.complete = true;
    track.frames = track.decoded;
    // Saved without decoding again while it plays.
    p.wav = [track.header, ...track.pieces.map(({ samples }) => new Uint8Array(samples.buffer))];
    p.peaks = msg.peaks;
    timings.decodedMs = performance.now() - clicked;
    timings.moduleMs = msg.timings?.moduleMs;
    if (track.pieces.length === 0) {
      // No samples: a sound that ends where it starts.
      document.body.dataset.playable = row.output;
      p.playing = p.waiting = false;
    }
    document.body.dataset.decoded = row.output;
    this.show();
    if (p.row) drawRow(p.row);
  },

  // A stretch decoded: played on from where the sound waits for it, or
  // after the stretches already started.
  arrived(piece) {
    const p = state.player;
    if (!p.playing) return;
    if (p.waiting) {
      if (pieceAt(p.track, Math.floor(p.offset * p.track.rate)) >= 0) this.startAt(p.offset);
      return;
    }
    const when = p.startedAt + piece.frame / p.track.rate;
    // Later than its time (the decode fell behind): it starts from here.
    if (when < p.context.currentTime) this.startAt(piece.frame / p.track.rate);
    else this.schedule(piece, when, 0);
  },

  schedule(piece, when, offset) {
    const p = state.player;
    const source = p.context.createBufferSource();
    source.buffer = piece.buffer;
    source.connect(p.context.destination);
    source.onended = () => this.ended(source, piece);
    source.start(when, offset);
    p.sources.push(source);
  },

  // The sound from `seconds` on: the decoded stretches from there, each at
  // its time; it waits while that one is not decoded yet.
  startAt(seconds) {
    const p = state.player;
    const track = p.track;
    this.stopSources();
    p.offset = seconds;
    const first = pieceAt(track, Math.floor(seconds * track.rate));
    p.waiting = first < 0;
    if (p.waiting) return;
    const start = p.context.currentTime + leadFrames / p.context.sampleRate;
    p.startedAt = start - seconds;
    const piece = track.pieces[first];
    this.schedule(piece, start, Math.max(0, seconds - piece.frame / track.rate));
    for (const next of track.pieces.slice(first + 1)) this.schedule(next, p.startedAt + next.frame / track.rate, 0);
  },

  // The last stretch started has played: the track's end, or the decode is
  // behind and the sound waits there for the next one.
  ended(source, piece) {
    const p = state.player;
    if (!p.playing || p.sources.at(-1) !== source) return;
    const end = (piece.frame + piece.buffer.length) / p.track.rate;
    p.sources = [];
    if (p.track.complete && piece === p.track.pieces.at(-1)) {
      p.playing = false;
      p.offset = duration(p.track);
      this.show();
      if (p.row) drawRow(p.row);
    } else {
      p.waiting = true;
      p.offset = end;
    }
  },

  play() {
    const p = state.player;
    if (!p.track) return;
    if (p.offset >= duration(p.track)) p.offset = 0;
    if (duration(p.track) === 0 && p.track.complete) return;
    p.context.resume().catch(() => {});
    p.playing = true;
    this.startAt(p.offset);
    if (p.row) drawRow(p.row);
    this.tick();
  },

  pause() {
    const p = state.player;
    if (!p.playing) return;
    p.offset = this.position();
    p.playing = false;
    p.waiting = false;
    this.stopSources();
    this.show();
    if (p.row) drawRow(p.row);
  },

  stopSources() {
    const sources = state.player.sources;
    state.player.sources = [];
    for (const source of sources) source.stop();
  },

  // Stops the sound and forgets it; the player keeps its row.
  stop() {
    const p = state.player;
    this.stopSources();
    p.playing = false;
    p.waiting = false;
    p.track = null;
    p.wav = null;
    p.offset = 0;
    delete document.body.dataset.decoded;
    cancelAnimationFrame(p.frame);
  },

  // Another archive, or the row's sound changed: nothing left to show.
  reset() {
    ++state.player.want;
    const row = state.player.row;
    this.stop();
    state.player.row = null;
    state.player.peaks = null;
    delete document.body.dataset.playable;
    $("player").hidden = true;
    $("track").textContent = "";
    this.show();
    if (row?.tr?.isConnected) drawRow(row);
  },

  seek(fraction) {
    const p = state.player;
    if (!p.track) return;
    const wasPlaying = p.playing;
    if (wasPlaying) this.pause();
    p.offset = Math.min(Math.max(0, fraction), 1) * duration(p.track);
    // At its end the track has ended, as it does when played there: Play
    // then starts it again.
    if (wasPlaying && p.offset < duration(p.track)) this.play();
    else this.show();
  },

  // Seeks by `seconds` from where it is.
  skip(seconds) {
    if (state.player.track) this.seek((this.position() + seconds) / duration(state.player.track));
  },

  // Where the sound is: while it plays, no further than the stretches started.
  position() {
    const p = state.player;
    if (!p.track) return 0;
    if (!p.playing || p.waiting) return Math.min(p.offset, duration(p.track));
    const last = p.track.pieces.at(-1);
    const end = (last.frame + last.buffer.length) / p.track.rate;
    return Math.max(0, Math.min(p.context.currentTime - p.startedAt, end, duration(p.track)));
  },

  tick() {
    cancelAnimationFrame(state.player.frame);
    this.show();
    if (state.player.playing) state.player.frame = requestAnimationFrame(() => this.tick());
  },

  show() {
    const track = state.player.track;
    const length = track ? duration(track) : 0;
    const at = this.position();
    $("time").textContent = `${clock(at)} / ${clock(length)}`;
    $("play-pause").textContent = state.player.playing ? "❚❚" : "▶";
    $("play-pause").setAttribute("aria-label", state.player.playing ? t("pauseButton") : t("playButton"));
    $("seek").setAttribute("aria-label", t("position"));
    if (document.activeElement !== $("seek")) {
      $("seek").value = String(length ? Math.round((at / length) * 1000) : 0);
    }
    $("seek").setAttribute("aria-valuetext", t("positionText", clock(at), clock(length)));
    drawWave(state.player.peaks, length ? at / length : 0);
  },
};

function drawWave(peaks, fraction) {
  const canvas = $("wave");
  const width = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio));
  const height = Math.max(1, Math.round(canvas.clientHeight * devicePixelRatio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d");
  const styles = getComputedStyle(document.documentElement);
  g.clearRect(0, 0, width, height);
  if (!peaks) return;
  const columns = peaks.length / 2;
  g.fillStyle = styles.getPropertyValue("--wave");
  for (let x = 0; x < width; ++x) {
    const c = Math.min(columns - 1, Math.floor((x / width) * columns));
    const lo = peaks[2 * c];
    const hi = peaks[2 * c + 1];
    const top = ((1 - hi) / 2) * height;
    g.fillRect(x, top, 1, Math.max(1, ((hi - lo) / 2) * height));
  }
  g.fillStyle = styles.getPropertyValue("--fg");
  g.fillRect(Math.floor(fraction * width), 0, Math.max(1, devicePixelRatio * 2), height);
}

$("play-pause").onclick = () => (state.player.playing ? player.pause() : player.play());
$("seek").oninput = () => player.seek(Number($("seek").value) / 1000);
$("wave").onclick = (e) => {
  const r = $("wave").getBoundingClientRect();
  player.seek((e.clientX - r.left) / r.width);
};
// The keyboard in the table: on the Play button of the row playing, the
// arrow keys seek by 5 seconds (Space plays and pauses, as it presses).
$("entries").addEventListener("keydown", (e) => {
  const tr = e.target.closest?.("tr");
  if (!e.target.classList?.contains("play") || !state.player.row || state.player.row.tr !== tr) return;
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    e.preventDefault();
    player.skip(e.key === "ArrowLeft" ? -5 : 5);
  }
});
