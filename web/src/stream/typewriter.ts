// Types a streamed answer out at a pace that follows how much is waiting:
// the longer the queue, the more characters a step takes and the sooner the
// next one comes. A character is one UTF-16 code unit of the chunk text.

export interface TypewriterStep {
  take: number;
  delayMs: number;
}

export function typewriterStep(queued: number): TypewriterStep {
  if (queued > 80) return { take: 6, delayMs: 6 };
  if (queued > 40) return { take: 4, delayMs: 10 };
  if (queued > 15) return { take: 2, delayMs: 16 };
  return { take: 1, delayMs: 22 };
}

export type DrainResult = "drained" | "cap" | "stopped";

type Timers = {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const defaultTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TypewriterQueue {
  private queue = "";
  private typedText = "";
  private timer: unknown = null;
  private finishedFlag = false;
  private stoppedFlag = false;
  private waiter: ((r: DrainResult) => void) | null = null;

  // `onStep` gets the text typed so far and the characters this step added.
  constructor(
    private readonly onStep: (typed: string, added: string) => void,
    private readonly timers: Timers = defaultTimers,
  ) {}

  get typed(): string {
    return this.typedText;
  }
  get running(): boolean {
    return this.timer !== null;
  }
  get finished(): boolean {
    return this.finishedFlag;
  }
  get pending(): number {
    return this.queue.length;
  }

  push(text: string): void {
    if (this.stoppedFlag || !text) return;
    this.queue += text;
    if (this.timer === null) this.step();
  }

  // Waits until the queue has drained, at most `capMs`. At the cap, or when
  // stopped, the typewriter stops for good: no step still scheduled may set
  // the text back to a prefix after the caller has shown the full answer.
  drain(capMs: number): Promise<DrainResult> {
    this.finishedFlag = true;
    if (this.stoppedFlag) return Promise.resolve("stopped");
    if (this.queue.length === 0 && this.timer === null) return Promise.resolve("drained");
    return new Promise<DrainResult>((resolve) => {
      const cap = this.timers.set(() => {
        this.waiter = null;
        this.stop();
        resolve("cap");
      }, capMs);
      this.waiter = (result) => {
        this.timers.clear(cap);
        resolve(result);
      };
    });
  }

  stop(): void {
    if (this.stoppedFlag) return;
    this.stoppedFlag = true;
    this.queue = "";
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    const w = this.waiter;
    this.waiter = null;
    w?.("stopped");
  }

  private step = (): void => {
    this.timer = null;
    if (this.stoppedFlag) return;
    if (this.queue.length === 0) {
      if (this.finishedFlag && this.waiter) {
        const w = this.waiter;
        this.waiter = null;
        w("drained");
      }
      return;
    }
    const { take, delayMs } = typewriterStep(this.queue.length);
    const added = this.queue.slice(0, take);
    this.queue = this.queue.slice(take);
    this.typedText += added;
    this.timer = this.timers.set(this.step, delayMs);
    this.onStep(this.typedText, added);
  };
}
