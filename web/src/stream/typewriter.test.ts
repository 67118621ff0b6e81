import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TypewriterQueue, typewriterStep } from "./typewriter";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("typewriterStep", () => {
  it.each([
    [200, 6, 6], [81, 6, 6], [80, 4, 10], [41, 4, 10], [40, 2, 16], [16, 2, 16], [15, 1, 22], [1, 1, 22],
  ])("%i queued: %i characters, next after %i ms", (n, take, delayMs) => {
    expect(typewriterStep(n)).toEqual({ take, delayMs });
  });
});

describe("TypewriterQueue", () => {
  it("types a 100-character chunk with the cadence of the queue length", () => {
    const steps: Array<{ at: number; len: number }> = [];
    const start = Date.now();
    const tw = new TypewriterQueue((typed) => steps.push({ at: Date.now() - start, len: typed.length }));
    tw.push("x".repeat(100));
    vi.runAllTimers();
    // 100 → 76 by 6 (6 ms apart), 76 → 40 by 4 (10 ms), 40 → 14 by 2
    // (16 ms), then the last 14 one at a time (22 ms).
    const sizes = steps.map((s, i) => s.len - (i ? steps[i - 1].len : 0));
    const gaps = steps.slice(1).map((s, i) => s.at - steps[i].at);
    expect(sizes.slice(0, 4)).toEqual([6, 6, 6, 6]);
    expect(gaps.slice(0, 4)).toEqual([6, 6, 6, 6]);
    expect(sizes.slice(4, 13)).toEqual(Array(9).fill(4));
    expect(gaps.slice(4, 13)).toEqual(Array(9).fill(10));
    expect(sizes.slice(13, 26)).toEqual(Array(13).fill(2));
    expect(gaps.slice(13, 26)).toEqual(Array(13).fill(16));
    expect(sizes.slice(26)).toEqual(Array(14).fill(1));
    expect(gaps.slice(26)).toEqual(Array(13).fill(22));
    expect(tw.typed).toBe("x".repeat(100));
  });

  it("starts a step only when none is scheduled", () => {
    const onStep = vi.fn();
    const tw = new TypewriterQueue(onStep);
    tw.push("ab");
    tw.push("cd");
    expect(onStep).toHaveBeenCalledTimes(1);
    expect(onStep).toHaveBeenLastCalledWith("a", "a");
    vi.advanceTimersByTime(22);
    expect(onStep).toHaveBeenLastCalledWith("ab", "b");
  });

  it("drains at once when nothing is queued", async () => {
    const tw = new TypewriterQueue(() => {});
    await expect(tw.drain(4000)).resolves.toBe("drained");
  });

  it("is released by the step that finds the queue empty", async () => {
    const tw = new TypewriterQueue(() => {});
    tw.push("abc");
    const result = tw.drain(4000);
    await vi.advanceTimersByTimeAsync(22 * 3);
    await expect(result).resolves.toBe("drained");
    expect(tw.typed).toBe("abc");
  });

  it("at the cap stops for good, so the full text is never set back to a prefix", async () => {
    const texts: string[] = [];
    const tw = new TypewriterQueue((typed) => texts.push(typed));
    tw.push("y".repeat(5000));
    const result = tw.drain(4000);
    await vi.advanceTimersByTimeAsync(4000);
    await expect(result).resolves.toBe("cap");
    const count = texts.length;
    tw.push("more");
    await vi.advanceTimersByTimeAsync(10000);
    expect(texts.length).toBe(count);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stop releases a pending wait", async () => {
    const tw = new TypewriterQueue(() => {});
    tw.push("abcdef");
    const result = tw.drain(4000);
    tw.stop();
    await expect(result).resolves.toBe("stopped");
  });
});
