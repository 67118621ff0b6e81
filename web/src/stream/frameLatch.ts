// Hands the latest of a run of values on at most once per painted frame. A
// typed-out answer steps every few milliseconds, faster than frames come; each
// step shown is a render of the answer, of which only the last before a frame
// is ever seen. `close()` drops a value still waiting and every later one, so
// nothing typed can replace what the caller shows after it (the full answer).

export interface Frames {
  request: (fn: () => void) => unknown;
  cancel: (handle: unknown) => void;
}

// Without animation frames (outside a page), a frame's worth of time.
const FRAME_MS = 16;
const animationFrames: Frames =
  typeof requestAnimationFrame === "function"
    ? { request: (fn) => requestAnimationFrame(fn), cancel: (handle) => cancelAnimationFrame(handle as number) }
    : { request: (fn) => setTimeout(fn, FRAME_MS), cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) };

export class FrameLatch<T> {
  private pending: { value: T } | null = null;
  private handle: unknown = null;
  private closed = false;

  constructor(
    private readonly show: (value: T) => void,
    private readonly frames: Frames = animationFrames,
  ) {}

  set(value: T): void {
    if (this.closed) return;
    this.pending = { value };
    if (this.handle === null) this.handle = this.frames.request(this.fire);
  }

  close(): void {
    this.closed = true;
    this.pending = null;
    if (this.handle !== null) this.frames.cancel(this.handle);
    this.handle = null;
  }

  private fire = (): void => {
    this.handle = null;
    const pending = this.pending;
    this.pending = null;
    if (pending && !this.closed) this.show(pending.value);
  };
}
