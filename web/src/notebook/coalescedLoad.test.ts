import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { coalescedLoader } from "./coalescedLoad";

// A fetch that stays open until the test answers it.
function gate() {
  const pending: Array<() => void> = [];
  const run = vi.fn(() => new Promise<void>((resolve) => pending.push(resolve)));
  const answer = async () => {
    pending.shift()?.();
    await vi.advanceTimersByTimeAsync(0);
  };
  return { run, answer };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("coalescedLoader", () => {
  it("turns a burst of requests into one fetch", async () => {
    const { run, answer } = gate();
    const loader = coalescedLoader(run, { settleMs: 25 });
    for (let i = 0; i < 50; i++) loader.request();
    await vi.advanceTimersByTimeAsync(100);
    expect(run).toHaveBeenCalledTimes(1);
    await answer();
    await vi.advanceTimersByTimeAsync(100);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("requests while a fetch runs queue exactly one more", async () => {
    const { run, answer } = gate();
    const loader = coalescedLoader(run, { settleMs: 25 });
    void loader.load();
    for (let i = 0; i < 10; i++) {
      loader.request();
      await vi.advanceTimersByTimeAsync(30);
    }
    expect(run).toHaveBeenCalledTimes(1);
    await answer();
    expect(run).toHaveBeenCalledTimes(2);
    await answer();
    await vi.advanceTimersByTimeAsync(100);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("a steady stream of requests still fetches within the longest wait", async () => {
    const { run } = gate();
    const loader = coalescedLoader(run, { settleMs: 25, maxWaitMs: 100 });
    for (let i = 0; i < 10; i++) {
      loader.request();
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("load() completes only after a fetch that started after the call", async () => {
    const { run, answer } = gate();
    const loader = coalescedLoader(run);
    void loader.load();
    let done = false;
    void loader.load().then(() => (done = true));
    await answer(); // the first fetch, started before the second call
    expect(done).toBe(false);
    expect(run).toHaveBeenCalledTimes(2);
    await answer();
    expect(done).toBe(true);
  });

  it("load() takes over a pending request, and a failed fetch does not block the next", async () => {
    const run = vi.fn().mockRejectedValueOnce("db gone").mockResolvedValue(undefined);
    const loader = coalescedLoader(run);
    loader.request();
    await loader.load();
    await vi.advanceTimersByTimeAsync(100);
    expect(run).toHaveBeenCalledTimes(1);
    await loader.load();
    expect(run).toHaveBeenCalledTimes(2);
  });
});
