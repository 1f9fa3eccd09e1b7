// The player: one track at a time, decoded in the archive's decoder worker
// (a replaced one in the worker that keeps its entry), with its position and
// waveform.
import { $, nextTask } from "./dom.js";
import { Decoded } from "../shared.js";
import { state } from "./state.js";
import { t } from "./words.js";
import { activity, percent, say } from "./activity.js";
import { clock, decodeOf, drawRow } from "./rows.js";

// Interleaved 16-bit samples straight into the sound's own channel arrays;
// mono and stereo have loops of their own, several times faster. Frames
// [from, to) of `buffer`.
function fill(buffer, samples, from, to) {
  const channels = buffer.numberOfChannels;
  const scale = 1 / 32768;
  if (channels === 1) {
    const p = buffer.getChannelData(0);
    for (let f = from; f < to; ++f) p[f] = samples[f] * scale;
  } else if (channels === 2) {
    const l = buffer.getChannelData(0);
    const r = buffer.getChannelData(1);
    for (let f = from, i = 2 * from; f < to; ++f, i += 2) {
      l[f] = samples[i] * scale;
      r[f] = samples[i + 1] * scale;
    }
  } else {
    for (let c = 0; c < channels; ++c) {
      const p = buffer.getChannelData(c);
      for (let f = from, i = from * channels + c; f < to; ++f, i += channels) p[f] = samples[i] * scale;
    }
  }
}

// The samples as a sound the browser plays, made a stretch at a time so that
// the page goes on answering; null when a later Play or another archive
// took over. Throws when the browser cannot hold the sound.
const stretch = 1 << 18; // frames: a few milliseconds of work
async function toAudioBuffer(samples, channels, rate, current, progress) {
  const frames = Math.floor(samples.length / channels);
  state.player.context ??= new AudioContext();
  const buffer = state.player.context.createBuffer(channels, Math.max(1, frames), rate);
  for (let from = 0; from < frames; from += stretch) {
    fill(buffer, samples, from, Math.min(frames, from + stretch));
    progress(Math.min(frames, from + stretch), frames);
    await nextTask();
    if (!current()) return null;
  }
  return buffer;
}

export const player = {
  // Play on the row playing pauses it and plays it again; on another row,
  // plays that one from its start.
  toggleRow(row) {
    if (state.player.row === row && state.player.buffer) {
      if (state.player.playing) this.pause();
      else this.play();
      return;
    }
    this.playRow(row);
  },

  async playRow(row) {
    const archive = state.archive;
    const want = ++state.player.want;
    const previous = state.player.row;
    this.stop();
    state.player.row = row;
    state.player.peaks = null;
    if (previous && previous !== row) drawRow(previous);
    drawRow(row);
    $("track").textContent = row.name;
    $("player").hidden = false;
    this.show();
    const clicked = performance.now();
    const job = activity.start((done, total) => t("decoding", row.name, percent(done, total)), 0);
    // The bar's fraction: the sample bytes decoded of the sound's.
    const progress = (p) => {
      job.total = p.total;
      activity.step(job, p.done);
    };
    const [decoder, request] = decodeOf(archive, row, "play");
    const current = () => want === state.player.want && state.archive === archive;
    // Nothing to play: the row is no longer the player's, and the reason is said.
    const fails = (why) => {
      activity.end(job);
      this.reset();
      say(why);
    };
    let msg;
    try {
      msg = await decoder.request(request, [], progress);
    } catch (error) {
      if (current()) fails(() => t("notPlayed", error.message));
      return;
    }
    if (!current()) return;
    if (msg.result !== Decoded.ok) {
      fails({
        [Decoded.unplayable]: () => t("notPlayable", row.name, msg.channels, msg.rate),
        [Decoded.noMemory]: () => t("notPlayed", t("noMemory")),
      }[msg.result] ?? `${row.name}: ${archive.texts.cannotDecode}`);
      return;
    }
    const samples = new Int16Array(msg.wav, 44, (msg.wav.byteLength - 44) >> 1);
    job.label = (done, total) => t("preparing", row.name, percent(done, total));
    let buffer;
    try {
      buffer = await toAudioBuffer(samples, msg.channels, msg.rate, current, (done, total) => {
        job.total = total;
        activity.step(job, done);
      });
    } catch {
      if (current()) fails(() => t("notHeld", row.name));
      return;
    }
    if (!buffer) return;
    activity.end(job);
    state.player.buffer = buffer;
    state.player.wav = msg.wav; // saved without decoding again while it plays
    state.player.peaks = msg.peaks;
    state.player.offset = 0;
    // Read by the benchmark: from the click to a sound that can start.
    window.tavrelTimings = { clickToPlayableMs: performance.now() - clicked, ...msg.timings };
    document.body.dataset.playable = row.output;
    this.play();
  },

  play() {
    if (!state.player.buffer) return;
    if (state.player.offset >= state.player.buffer.duration) state.player.offset = 0;
    state.player.context.resume();
    const source = state.player.context.createBufferSource();
    source.buffer = state.player.buffer;
    source.connect(state.player.context.destination);
    source.onended = () => {
      if (state.player.source === source && state.player.playing) {
        state.player.playing = false;
        state.player.offset = state.player.buffer.duration;
        this.show();
        if (state.player.row) drawRow(state.player.row);
      }
    };
    source.start(0, state.player.offset);
    state.player.source = source;
    state.player.startedAt = state.player.context.currentTime - state.player.offset;
    state.player.playing = true;
    if (state.player.row) drawRow(state.player.row);
    this.tick();
  },

  pause() {
    if (!state.player.playing) return;
    state.player.offset = this.position();
    state.player.playing = false;
    state.player.source.stop();
    this.show();
    if (state.player.row) drawRow(state.player.row);
  },

  // Stops the sound and forgets it; the player keeps its row.
  stop() {
    if (state.player.playing) state.player.source.stop();
    state.player.playing = false;
    state.player.buffer = null;
    state.player.wav = null;
    state.player.source = null;
    state.player.offset = 0;
    cancelAnimationFrame(state.player.frame);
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
    if (!state.player.buffer) return;
    const wasPlaying = state.player.playing;
    if (wasPlaying) this.pause();
    state.player.offset = Math.min(Math.max(0, fraction), 1) * state.player.buffer.duration;
    // At its end the track has ended, as it does when played there: Play
    // then starts it again.
    if (wasPlaying && state.player.offset < state.player.buffer.duration) this.play();
    else this.show();
  },

  // Seeks by `seconds` from where it is.
  skip(seconds) {
    if (state.player.buffer) this.seek((this.position() + seconds) / state.player.buffer.duration);
  },

  position() {
    if (!state.player.buffer) return 0;
    const p = state.player.playing ? state.player.context.currentTime - state.player.startedAt : state.player.offset;
    return Math.min(p, state.player.buffer.duration);
  },

  tick() {
    this.show();
    if (state.player.playing) state.player.frame = requestAnimationFrame(() => this.tick());
  },

  show() {
    const duration = state.player.buffer?.duration ?? 0;
    const at = this.position();
    $("time").textContent = `${clock(at)} / ${clock(duration)}`;
    $("play-pause").textContent = state.player.playing ? "❚❚" : "▶";
    $("play-pause").setAttribute("aria-label", state.player.playing ? t("pauseButton") : t("playButton"));
    $("seek").setAttribute("aria-label", t("position"));
    if (document.activeElement !== $("seek")) {
      $("seek").value = String(duration ? Math.round((at / duration) * 1000) : 0);
    }
    $("seek").setAttribute("aria-valuetext", t("positionText", clock(at), clock(duration)));
    drawWave(state.player.peaks, duration ? at / duration : 0);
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
