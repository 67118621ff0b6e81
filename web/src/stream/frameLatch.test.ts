import { describe, expect, it } from "vitest";
import { FrameLatch, type Frames } from "./frameLatch";

// Frames that come only when the test says so.
function manualFrames() {
  let next = 1;
  const waiting = new Map<number, () => void>();
  const frames: Frames = {
    request: (fn) => {
      waiting.set(next, fn);
      return next++;
    },
    cancel: (handle) => void waiting.delete(handle as number),
  };
  const frame = () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const fn of due) fn();
  };
  return { frames, frame, waiting: () => waiting.size };
}

describe("FrameLatch", () => {
  it.each<[string, (latch: FrameLatch<string>, frame: () => void) => void, string[]]>([
    ["shows the last value set before a frame, once", (l, frame) => (l.set("a"), l.set("ab"), l.set("abc"), frame()), ["abc"]],
    ["shows one value per frame", (l, frame) => (l.set("a"), frame(), l.set("ab"), frame(), frame()), ["a", "ab"]],
    ["shows nothing without a value", (_l, frame) => frame(), []],
    ["drops a waiting value when closed", (l, frame) => (l.set("a"), l.close(), frame()), []],
    ["ignores values after it is closed", (l, frame) => (l.set("a"), frame(), l.close(), l.set("ab"), frame()), ["a"]],
  ])("%s", (_name, play, shown) => {
    const { frames, frame } = manualFrames();
    const seen: string[] = [];
    play(new FrameLatch<string>((v) => seen.push(v), frames), frame);
    expect(seen).toEqual(shown);
  });

  it("asks for one frame at a time and none once closed", () => {
    const { frames, frame, waiting } = manualFrames();
    const latch = new FrameLatch<number>(() => {}, frames);
    latch.set(1);
    latch.set(2);
    expect(waiting()).toBe(1);
    frame();
    expect(waiting()).toBe(0);
    latch.set(3);
    latch.close();
    expect(waiting()).toBe(0);
  });
});
