import { describe, expect, it } from "vitest";
import { cleanSuggestedTitle, insertAskQuestion, insertRequest, shapeFinalHtml } from "./aiText";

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
