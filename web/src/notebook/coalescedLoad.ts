// One loader for a list that many paths reload: a burst of change events
// becomes one fetch, and at most one fetch runs at a time. A caller that
// awaits `load()` gets a fetch that started after its call.

export interface CoalescedLoader {
  // For change events: fetch once the burst has settled.
  request(): void;
  // For callers that need the fresh list: fetch now (or right after the
  // running fetch) and complete when it has been applied.
  load(): Promise<void>;
  dispose(): void;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function coalescedLoader(
  run: () => Promise<void>,
  { settleMs = 25, maxWaitMs = 250, timers = realTimers }: { settleMs?: number; maxWaitMs?: number; timers?: Timers } = {},
): CoalescedLoader {
  let running: Promise<void> | null = null;
  // The fetch queued behind the running one, shared by everyone who asked meanwhile.
  let queued: Promise<void> | null = null;
  let settleTimer: unknown = null;
  let burstStart = 0;
  let disposed = false;

  const cancelTimer = () => {
    if (settleTimer !== null) timers.clear(settleTimer);
    settleTimer = null;
  };

  const start = (): Promise<void> => {
    const p = run().catch(() => {});
    running = p;
    void p.then(() => {
      if (running === p) running = null;
    });
    return p;
  };

  const load = (): Promise<void> => {
    cancelTimer();
    if (disposed) return Promise.resolve();
    if (!running) return start();
    if (!queued) {
      const after = running;
      queued = after.then(() => {
        queued = null;
        return disposed ? undefined : start();
      });
    }
    return queued;
  };

  const request = () => {
    if (disposed) return;
    const now = Date.now();
    if (settleTimer === null) burstStart = now;
    else timers.clear(settleTimer);
    const wait = Math.max(0, Math.min(settleMs, burstStart + maxWaitMs - now));
    settleTimer = timers.set(() => {
      settleTimer = null;
      void load();
    }, wait);
  };

  return {
    request,
    load,
    dispose: () => {
      disposed = true;
      cancelTimer();
    },
  };
}
