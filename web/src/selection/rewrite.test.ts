import { describe, expect, it } from "vitest";
import { anchorFor, NOTEBOOK_PLACEMENT, POPUP_PLACEMENT } from "./placement";
import { PassageRewrite, replacedContent } from "./rewrite";

// Timers run by hand: `run()` fires everything due, in order, until nothing is left.
function fakeTimers() {
  let now = 0;
  let seq = 0;
  const due = new Map<number, { at: number; fn: () => void }>();
  return {
    timers: {
      set: (fn: () => void, ms: number) => {
        const id = ++seq;
        due.set(id, { at: now + ms, fn });
        return id;
      },
      clear: (h: unknown) => void due.delete(h as number),
      now: () => now,
    },
    async run(limitMs = 60_000) {
      while (due.size > 0) {
        const [id, next] = [...due.entries()].sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (next.at > limitMs) return;
        due.delete(id);
        now = next.at;
        next.fn();
        await Promise.resolve();
      }
    },
  };
}

describe("PassageRewrite", () => {
  it("waits for the first chunk, erases the old passage from its end, then types the new text", async () => {
    const t = fakeTimers();
    const shown: string[] = [];
    const run = new PassageRewrite({ before: "A **", old: "bold word", after: "** end" }, (c) => shown.push(c), t.timers);
    await t.run();
    expect(shown).toEqual([]);
    run.chunk("**strong**");
    await t.run();
    expect(shown.slice(0, 8)).toEqual(
      ["bold wo", "bold w", "bold ", "bold", "bol", "bo", "b", ""].map((left) => `A **${left}** end`),
    );
    // The model's own bold markers go: the passage already sits inside bold.
    expect(shown[shown.length - 1]).toBe("A **strong** end");
    const final = run.finish("**strong**", 4000);
    await t.run();
    expect(await final).toBe("A **strong** end");
  });

  it("inserts with nothing to erase", async () => {
    const t = fakeTimers();
    const shown: string[] = [];
    const run = new PassageRewrite({ before: "one ", old: "", after: "three" }, (c) => shown.push(c), t.timers);
    run.chunk("two ");
    await t.run();
    expect(shown[shown.length - 1]).toBe("one two three");
  });

  it("repairs bold markers on the replaced lines only", () => {
    expect(replacedContent({ before: "keep ** odd\nx ", old: "y", after: " z" }, "**new")).toBe("keep ** odd\nx new z");
    expect(replacedContent({ before: "- ", old: "old", after: "" }, "- item")).toBe("- item");
  });

  it("stops at the cap: no later step overwrites the final text", async () => {
    const t = fakeTimers();
    const shown: string[] = [];
    const run = new PassageRewrite({ before: "", old: "x".repeat(400), after: "" }, (c) => shown.push(c), t.timers);
    run.chunk("y".repeat(400));
    const final = run.finish("Y", 100);
    await t.run();
    expect(await final).toBe("Y");
    const count = shown.length;
    await t.run();
    expect(shown.length).toBe(count);
  });
});

describe("toolbar placement", () => {
  it.each([
    ["below", { left: 50, top: 100, bottom: 120 }, { left: 50, top: 128 }],
    ["above", { left: 50, top: 300, bottom: 320 }, { left: 50, bottom: 108 }],
    ["pinned", { left: 50, top: 100, bottom: 380 }, { left: 50, bottom: 24 }],
    ["kept off the left edge", { left: 2, top: 10, bottom: 20 }, { left: 10, top: 28 }],
    ["kept 280 px from the right edge", { left: 500, top: 10, bottom: 20 }, { left: 280, top: 28 }],
  ])("popup: %s", (_name, rect, place) => {
    expect(anchorFor(rect, 560, 400, POPUP_PLACEMENT)).toEqual(place);
  });
  it.each([
    ["below with 200 px to spare", { left: 50, top: 100, bottom: 150 }, { left: 50, top: 158 }],
    ["above", { left: 50, top: 300, bottom: 320 }, { left: 50, bottom: 108 }],
    ["pinned", { left: 50, top: 150, bottom: 260 }, { left: 50, bottom: 24 }],
    ["kept 320 px from the right edge", { left: 900, top: 10, bottom: 20 }, { left: 680, top: 28 }],
  ])("notebook: %s", (_name, rect, place) => {
    expect(anchorFor(rect, 1000, 400, NOTEBOOK_PLACEMENT)).toEqual(place);
  });
});
