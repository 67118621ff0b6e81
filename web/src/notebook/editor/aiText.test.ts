import { describe, expect, it } from "vitest";
import {
  classifyInstruction,
  cleanSuggestedTitle,
  eraseSchedule,
  insertAskQuestion,
  insertRequest,
  locateSelectionInMarkdown,
  repairBoldMarkers,
  repairReplacedPassage,
  shapeFinalHtml,
  trimBoldMarkers,
} from "./aiText";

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

describe("shapeFinalHtml", () => {
  it.each([
    ["edit, one line", "<p>new words</p>", "new words", "edit", '<span class="ai-edit-complete">new words</span>'],
    ["edit, two paragraphs", "<p>a</p><p>b</p>", "a\n\nb", "edit", "<p>a</p><p>b</p>"],
    ["edit, list", "<ul><li>a</li></ul>", "- a", "edit", "<ul><li>a</li></ul>"],
    ["title, heading line", "<h2>Heading</h2>", "## Heading", "title", "<h2>Heading</h2>"],
    ["title, plain words", "<p>Plain words</p>", "Plain words", "title", "<h3>Plain words</h3>"],
    ["title, markup in the answer stays text", "<p>&lt;b&gt;x</p>", "<b>x", "title", "<h3>&lt;b&gt;x</h3>"],
    ["custom, no block", "words", "words", "custom", '<p class="ai-edit-complete">words</p>'],
    ["custom, paragraphs", "<p>a</p>", "a", "custom", "<p>a</p>"],
  ])("%s", (_n, html, full, mode, out) => expect(shapeFinalHtml(html, full, mode as "edit")).toBe(out));
});

describe("cleanSuggestedTitle", () => {
  it.each([
    ['  "Vector Spaces."  ', "Vector Spaces"],
    ["'Limits'", "Limits"],
    ["Derivatives.", "Derivatives"],
    ['"Sets".', 'Sets"'],
    ["Plain", "Plain"],
  ])("%j -> %j", (raw, title) => expect(cleanSuggestedTitle(raw)).toBe(title));
});

describe("insert requests", () => {
  const ctx = { noteTitle: "", above: "A", below: "", hasImages: false };
  it("title uses the text above when nothing is below", () => {
    expect(insertRequest("title", "", ctx).question).toBe("Note Title: Untitled\n\nGenerate a title heading for this content:\n\nA");
  });
  it("custom names both sides, or only the instruction with images", () => {
    expect(insertRequest("custom", "do it", ctx).question).toBe(
      "Note Title: Untitled\n\nContent above: A\n\nContent below: (end of note)\n\nUser instruction: do it",
    );
    expect(insertRequest("custom", "do it", { ...ctx, hasImages: true }).question).toBe("User instruction: do it");
  });
  it("ask", () => {
    expect(insertAskQuestion("why", { ...ctx, above: "" })).toBe(
      "Context around insert position:\n\nAbove: (none)\n\nBelow: (none)\n\nUser question: why",
    );
  });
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
    const [a, b] = locateSelectionInMarkdown(s, "Bold and link text", 0);
    expect(s.slice(a, b)).toBe("Bold** and [link text");
  });
  it("takes the occurrence nearest to the hint", () => {
    const s = "cat one. cat two.";
    expect(locateSelectionInMarkdown(s, "cat", 10)).toEqual([9, 12]);
    expect(locateSelectionInMarkdown(s, "cat", 0)).toEqual([0, 3]);
  });
  it("ignores case when needed and gives -1 when absent", () => {
    expect(locateSelectionInMarkdown("Hello", "hello", 0)).toEqual([0, 5]);
    expect(locateSelectionInMarkdown("Hello", "bye", 0)).toEqual([-1, -1]);
  });
});
