import { describe, expect, it } from "vitest";
import { repairBoldMarkers, repairReplacedPassage, trimBoldMarkers } from "./boldMarkers";
import { classifyInstruction, eraseSchedule } from "./instructions";
import { locatePassage, locateSelectionInMarkdown } from "./sourceMap";

describe("classifyInstruction", () => {
  const please59 = "please " + "x".repeat(52);
  const please70 = "please " + "x".repeat(63);
  it.each([
    ["make it shorter", "edit"],
    ["why is this true", "ask"],
    ["translate this into French?", "ask"],
    [please59, "edit"],
    [please70, "ask"],
    ["however you like, but keep the tone", "ask"],
    ["  Rewrite as a list  ", "edit"],
    ["Could you, for the sake of the reader, kindly rephrase the whole passage more formally", "edit"],
    ["Could you, for the sake of the reader, kindly do something else with the passage here", "ask"],
  ])("%j is %s", (text, kind) => expect(classifyInstruction(text)).toBe(kind));
  it("takes the lengths exactly", () => {
    expect(please59.length).toBe(59);
    expect(please70.length).toBe(70);
  });
});

describe("eraseSchedule", () => {
  it.each([
    [100, 3, 13],
    [10, 1, 20],
    [1, 1, 20],
    [1000, 29, 13],
    [30, 1, 15],
  ])("%i characters: %i every %i ms", (len, step, delay) => expect(eraseSchedule(len)).toEqual({ step, delay }));
});

describe("bold markers", () => {
  it.each([
    ["**new", "old", "new"],
    ["new**", "old", "new"],
    ["** new", "old", "** new"],
    ["**new**", "**old**", "**new**"],
  ])("trim %j against %j", (typed, old, out) => expect(trimBoldMarkers(typed, old)).toBe(out));
  it.each([
    ["**Label: rest", "**Label**: rest"],
    ["- **Label  :  rest", "- **Label**: rest"],
    ["odd ** here", "odd  here"],
    ["**even** stays", "**even** stays"],
  ])("repair %j", (line, out) => expect(repairBoldMarkers(line)).toBe(out));
  it("repairs only the lines of the replaced passage", () => {
    const prefix = "intro with a stray ** marker\n- ";
    const out = repairReplacedPassage(prefix, "**Speed: fast", "\nlast **line");
    expect(out).toBe("intro with a stray ** marker\n- **Speed**: fast\nlast **line");
  });
});

describe("locateSelectionInMarkdown", () => {
  it("finds a passage through Markdown marks", () => {
    const s = "## Title\n- **Bold** and [link text](http://x) here";
    const { start, end } = locateSelectionInMarkdown(s, "Bold and link text", 0);
    expect(s.slice(start, end)).toBe("Bold** and [link text");
  });
  it("takes the occurrence nearest to the hint", () => {
    const s = "cat one. cat two.";
    expect(locateSelectionInMarkdown(s, "cat", 10)).toEqual({ start: 9, end: 12 });
    expect(locateSelectionInMarkdown(s, "cat", 0)).toEqual({ start: 0, end: 3 });
  });
  it("ignores case when needed and gives -1 when absent", () => {
    expect(locateSelectionInMarkdown("Hello", "hello", 0)).toEqual({ start: 0, end: 5 });
    expect(locateSelectionInMarkdown("Hello", "bye", 0)).toEqual({ start: -1, end: -1 });
  });
});

describe("locatePassage", () => {
  it("splits the stored answer around the selected passage nearest the highlight", () => {
    const s = "Speed is fast. Later, speed is fast again.";
    expect(locatePassage(s, "fast", 30)).toEqual({ prefix: "Speed is fast. Later, speed is ", old: "fast", suffix: " again." });
  });
  it("appends at the end when the passage is not found", () => {
    expect(locatePassage("abc", "zzz", 0)).toEqual({ prefix: "abc", old: "", suffix: "" });
  });
});
