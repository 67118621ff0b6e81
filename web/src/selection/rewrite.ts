// An answer passage rewritten in place: once the first chunk of the new text
// arrives the old passage is erased from its end, then the new text is typed
// in. Every step shows the whole message through `show`.
import { repairReplacedPassage } from "./boldMarkers";
import { TypewriterQueue } from "../stream";
import { cleanReplacement, ERASE_INTERVAL_MS, eraseStep } from "./editText";

export interface PassageParts {
  before: string;
  old: string;
  after: string;
}

type Timers = {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
  now: () => number;
};

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

// The message with `text` in place of the old passage; the bold markers are
// repaired on the lines of the replaced passage only.
export function replacedContent(parts: PassageParts, text: string): string {
  return repairReplacedPassage(parts.before, cleanReplacement(text, parts.before, parts.old), parts.after);
}

export class PassageRewrite {
  private left: string;
  private started = false;
  private stopped = false;
  private eraseTimer: unknown = null;
  private eraseDone: Promise<void>;
  private markErased!: () => void;
  private readonly typewriter: TypewriterQueue;
  private early = "";

  constructor(
    private readonly parts: PassageParts,
    private readonly show: (content: string) => void,
    private readonly timers: Timers = realTimers,
  ) {
    this.left = parts.old;
    this.eraseDone = new Promise((resolve) => (this.markErased = resolve));
    this.typewriter = new TypewriterQueue((typed) => {
      if (!this.stopped) this.show(replacedContent(this.parts, typed));
    }, timers);
    if (this.left === "") this.markErased();
  }

  chunk(text: string): void {
    if (this.stopped) return;
    if (!this.started) {
      this.started = true;
      if (this.left !== "") this.eraseTimer = this.timers.set(this.eraseTick, ERASE_INTERVAL_MS);
    }
    if (this.left === "") this.typewriter.push(text);
    else this.early += text;
  }

  private eraseTick = (): void => {
    this.eraseTimer = null;
    if (this.stopped) return;
    this.left = this.left.slice(0, this.left.length - eraseStep(this.left.length));
    this.show(this.parts.before + this.left + this.parts.after);
    if (this.left !== "") {
      this.eraseTimer = this.timers.set(this.eraseTick, ERASE_INTERVAL_MS);
      return;
    }
    this.markErased();
    const waiting = this.early;
    this.early = "";
    this.typewriter.push(waiting);
  };

  // Waits for the erasing and the typing, `capMs` at most, and answers the
  // final message.
  async finish(fullText: string, capMs: number): Promise<string> {
    const deadline = this.timers.now() + capMs;
    if (this.started) {
      let capTimer: unknown = null;
      await Promise.race([
        this.eraseDone,
        new Promise<void>((resolve) => (capTimer = this.timers.set(resolve, capMs))),
      ]);
      this.timers.clear(capTimer);
      if (this.left === "") await this.typewriter.drain(Math.max(0, deadline - this.timers.now()));
    }
    this.stop();
    return replacedContent(this.parts, fullText);
  }

  stop(): void {
    this.stopped = true;
    if (this.eraseTimer !== null) this.timers.clear(this.eraseTimer);
    this.eraseTimer = null;
    this.typewriter.stop();
  }
}
