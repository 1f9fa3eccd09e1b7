// One worker and its requests: each answer goes to the request of its id;
// when the worker fails, every request still waiting is rejected.
import { $ } from "./dom.js";
import { Result } from "../shared.js";
import { t } from "./words.js";

const workerUrl = URL.createObjectURL(
  new Blob([$("worker-source").textContent], { type: "text/javascript" })
);

const updates = new Set(["header", "rows", "progress", "sound", "stretch"]);

export class Channel {
  // `update` sees the answers before the last: the walk's header and rows, a
  // decode's progress, or the sound and its stretches as they are decoded.
  constructor(file, list, update = null) {
    this.worker = new Worker(workerUrl);
    this.pending = new Map();
    this.nextId = 1;
    this.failed = null;
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(new Error(t("workerFailed", event.message || "unknown error")));
    };
    this.opened = this.request({ type: "open", file, list }, [], update);
    // Awaited by whoever needs the file open; a channel ended first (another
    // archive chosen) rejects it with no one left to care.
    this.opened.catch(() => {});
  }

  request(msg, transfer = [], update = null) {
    if (this.failed) return Promise.reject(this.failed);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, update });
      this.worker.postMessage({ ...msg, id }, transfer);
    });
  }

  answer(msg) {
    const job = this.pending.get(msg.id);
    if (!job) return;
    if (updates.has(msg.type)) {
      job.update?.(msg);
      return;
    }
    this.pending.delete(msg.id);
    if (msg.type === "error") job.reject(new Error(msg.result === Result.noMemory ? t("outOfMemory") : msg.message));
    else job.resolve(msg);
  }

  fail(error) {
    this.failed ??= error;
    this.worker.terminate();
    for (const job of this.pending.values()) job.reject(this.failed);
    this.pending.clear();
  }

  end() {
    this.fail(new Error("the archive was closed"));
  }
}
