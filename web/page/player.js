// The player: one track at a time, decoded in the archive's decoder worker,
// with its position and waveform.
import { $ } from "./dom.js";
import { Decoded } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { activity, say } from "./activity.js";
import { clock, drawRow } from "./rows.js";

// Interleaved 16-bit samples straight into the sound's own channel arrays;
// mono and stereo have loops of their own, several times faster.
function toAudioBuffer(context, samples, channels, rate) {
  const frames = Math.floor(samples.length / channels);
  const buffer = context.createBuffer(channels, Math.max(1, frames), rate);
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
  return buffer;
}

export const player = {
  context: null,
  buffer: null,
  source: null,
  row: null,
  wav: null,
  peaks: null,
  startedAt: 0,
  offset: 0,
  playing: false,
  frame: 0,
  want: 0, // the latest Play asked for: earlier answers are dropped

  // Play on the row playing pauses it and plays it again; on another row,
  // plays that one from its start.
  toggleRow(row) {
    if (this.row === row && this.buffer) {
      if (this.playing) this.pause();
      else this.play();
      return;
    }
    this.playRow(row);
  },

  async playRow(row) {
    const archive = state.archive;
    const want = ++this.want;
    const previous = this.row;
    this.stop();
    this.row = row;
    this.peaks = null;
    if (previous && previous !== row) drawRow(previous);
    drawRow(row);
    $("track").textContent = row.name;
    $("player").hidden = false;
    this.show();
    const clicked = performance.now();
    const percent = (done, total) => (total > 0 ? Math.floor((100 * done) / total) : null);
    const job = activity.start((done, total) => t("decoding", row.name, percent(done, total)), 0);
    // The bar's fraction: the sample bytes decoded of the sound's.
    const progress = (p) => {
      job.total = p.total;
      activity.step(job, p.done);
    };
    const r = row.replacement?.status === "replaced" ? row.replacement : null;
    const request = r
      ? { type: "decode", want: "play", given: r.encoded.slice(0) }
      : { type: "decode", want: "play", offset: row.offset, size: row.size };
    let msg;
    try {
      msg = await archive.decoder.request(request, [], progress);
    } catch (error) {
      if (want !== this.want) return;
      activity.end(job);
      say(t("notPlayed", error.message));
      return;
    } finally {
      if (want === this.want) activity.end(job);
    }
    if (want !== this.want || state.archive !== archive) return;
    if (msg.result !== Decoded.ok) {
      say(msg.result === Decoded.unplayable ? t("notPlayable", row.name, msg.channels, msg.rate) : `${row.name}: ${archive.texts.cannotDecode}`);
      return;
    }
    this.context ??= new AudioContext();
    const samples = new Int16Array(msg.wav, 44, (msg.wav.byteLength - 44) >> 1);
    this.buffer = toAudioBuffer(this.context, samples, msg.channels, msg.rate);
    this.wav = msg.wav; // saved without decoding again while it plays
    this.peaks = msg.peaks;
    this.offset = 0;
    // Read by the benchmark: from the click to a sound that can start.
    window.tavrelTimings = { clickToPlayableMs: performance.now() - clicked, ...msg.timings };
    document.body.dataset.playable = row.output;
    this.play();
  },

  play() {
    if (!this.buffer) return;
    if (this.offset >= this.buffer.duration) this.offset = 0;
    this.context.resume();
    const source = this.context.createBufferSource();
    source.buffer = this.buffer;
    source.connect(this.context.destination);
    source.onended = () => {
      if (this.source === source && this.playing) {
        this.playing = false;
        this.offset = this.buffer.duration;
        this.show();
        if (this.row) drawRow(this.row);
      }
    };
    source.start(0, this.offset);
    this.source = source;
    this.startedAt = this.context.currentTime - this.offset;
    this.playing = true;
    if (this.row) drawRow(this.row);
    this.tick();
  },

  pause() {
    if (!this.playing) return;
    this.offset = this.position();
    this.playing = false;
    this.source.stop();
    this.show();
    if (this.row) drawRow(this.row);
  },

  // Stops the sound and forgets it; the player keeps its row.
  stop() {
    if (this.playing) this.source.stop();
    this.playing = false;
    this.buffer = null;
    this.wav = null;
    this.source = null;
    this.offset = 0;
    cancelAnimationFrame(this.frame);
  },

  // Another archive, or the row's sound changed: nothing left to show.
  reset() {
    ++this.want;
    const row = this.row;
    this.stop();
    this.row = null;
    this.peaks = null;
    delete document.body.dataset.playable;
    $("player").hidden = true;
    $("track").textContent = "";
    this.show();
    if (row?.tr?.isConnected) drawRow(row);
  },

  seek(fraction) {
    if (!this.buffer) return;
    const wasPlaying = this.playing;
    if (wasPlaying) this.pause();
    this.offset = Math.min(Math.max(0, fraction), 1) * this.buffer.duration;
    if (wasPlaying) this.play();
    else this.show();
  },

  // Seeks by `seconds` from where it is.
  skip(seconds) {
    if (this.buffer) this.seek((this.position() + seconds) / this.buffer.duration);
  },

  position() {
    if (!this.buffer) return 0;
    const p = this.playing ? this.context.currentTime - this.startedAt : this.offset;
    return Math.min(p, this.buffer.duration);
  },

  tick() {
    this.show();
    if (this.playing) this.frame = requestAnimationFrame(() => this.tick());
  },

  show() {
    const duration = this.buffer?.duration ?? 0;
    const at = this.position();
    $("time").textContent = `${clock(at)} / ${clock(duration)}`;
    $("play-pause").textContent = this.playing ? "❚❚" : "▶";
    $("play-pause").setAttribute("aria-label", this.playing ? t("pauseButton") : t("playButton"));
    $("seek").setAttribute("aria-label", t("position"));
    if (document.activeElement !== $("seek")) {
      $("seek").value = String(duration ? Math.round((at / duration) * 1000) : 0);
    }
    $("seek").setAttribute("aria-valuetext", t("positionText", clock(at), clock(duration)));
    drawWave(this.peaks, duration ? at / duration : 0);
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

$("play-pause").onclick = () => (player.playing ? player.pause() : player.play());
$("seek").oninput = () => player.seek(Number($("seek").value) / 1000);
$("wave").onclick = (e) => {
  const r = $("wave").getBoundingClientRect();
  player.seek((e.clientX - r.left) / r.width);
};
// The keyboard in the table: on the Play button of the row playing, the
// arrow keys seek by 5 seconds (Space plays and pauses, as it presses).
$("entries").addEventListener("keydown", (e) => {
  const tr = e.target.closest?.("tr");
  if (!e.target.classList?.contains("play") || !player.row || player.row.tr !== tr) return;
  if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
    e.preventDefault();
    player.skip(e.key === "ArrowLeft" ? -5 : 5);
  }
});
