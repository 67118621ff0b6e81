import { describe, expect, it } from "vitest";
import { mapCaretToSource, mapSelectionToSource, visibleText } from "./sourceMap";

// The source text a mapped range covers.
const cut = (md: string, sel: string, offset: number) => {
  const r = mapSelectionToSource(md, sel, offset);
  return r.start < 0 ? null : [md.slice(0, r.start), md.slice(r.start, r.end), md.slice(r.end)];
};

describe("visibleText", () => {
  it.each([
    ["## Title\n- **bold** item", " Title\nbold item"],
    ["  1. first `code`", "first code"],
    ["see [the *docs*](https://x.y/a_b) now", "see the docs now"],
    ["\t#h\n+ a_b", "h\nab"],
    ["- 2. nested", "nested"],
    ["[not a link] (x)", "[not a link] (x)"],
  ])("%j reads as %j", (md, text) => {
    expect(visibleText(md).text).toBe(text);
  });
});

describe("mapSelectionToSource", () => {
  it.each([
    ["a bold word maps inside its markers", "The **key** idea", "key", 4, ["The **", "key", "** idea"]],
    [
      "a phrase that occurs twice maps to the occurrence nearest the offset",
      "one cat here. one cat there.",
      "one cat",
      13,
      ["one cat here. ", "one cat", " there."],
    ],
    ["the first occurrence wins a tie", "ab ab", "ab", 1, ["", "ab", " ab"]],
    ["across bold and italic", "so *very* **bold** text", "very bold", 0, ["so *", "very* **bold", "** text"]],
    ["a formula", "Energy: $E=mc^2$ holds", "E=mc^2", 8, ["Energy: $", "E=mc^2", "$ holds"]],
    // A selection over a rendered formula reads as the formula's source.
    ["a formula read as its source", "Energy: $E=mc^2$ holds today", "$E=mc^2$ holds", 8, ["Energy: ", "$E=mc^2$ holds", " today"]],
    ["a formula with subscripts read as its source", "Sum $a_1 + b_2$ ends", "$a_1 + b_2$ ends", 4, ["Sum ", "$a_1 + b_2$ ends", ""]],
    ["a list item's text", "- first\n- second", "second", 6, ["- first\n- ", "second", ""]],
    ["a link's text", "read [the guide](http://a.b) first", "the guide", 5, ["read [", "the guide", "](http://a.b) first"]],
    ["case differs", "Hello World", "hello world", 0, ["", "Hello World", ""]],
    ["white space differs", "line one\nline two", "one line", 5, ["line ", "one\nline", " two"]],
    ["inline code", "run `npm ci` now", "npm ci", 4, ["run `", "npm ci", "` now"]],
  ])("%s", (_name, md, sel, offset, parts) => {
    expect(cut(md, sel, offset)).toEqual(parts);
  });

  it("falls back to the Markdown itself, white space and case aside", () => {
    // The rendered "[x]" of a task box is nowhere in the visible text.
    expect(mapSelectionToSource("a **b**_c_", "B**_C", 0)).toEqual({ start: 4, end: 9 });
  });

  it.each([
    ["not found", "some text", "absent", { start: -1, end: -1 }],
    ["blank selection", "some text", "   ", { start: -1, end: -1 }],
  ])("%s", (_name, md, sel, range) => {
    expect(mapSelectionToSource(md, sel, 0)).toEqual(range);
  });

  it.each([
    ["a caret maps to the visible character at the offset", "**ab** cd", 3, 7],
    ["past the end maps to the end", "ab", 9, 2],
  ])("%s", (_name, md, offset, at) => {
    expect(mapSelectionToSource(md, "", offset)).toEqual({ start: at, end: at });
  });
});

describe("mapCaretToSource", () => {
  const md = "# Notes\n\nThe **key** idea.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast line";
  it.each([
    ["after a bold word", "NotesThe key", " idea.ab12Last line", "The **key**"],
    ["after a blank", "NotesThe key idea. ", "", "The **key** idea."],
    ["inside a table, by the last word before it", "NotesThe key idea.ab1", "2Last line", "The **key** idea.\n\n| a | b |\n|---|---|\n| 1"],
    ["at the very start", "", "NotesThe key", "# "],
  ])("%s", (_name, before, after, prefix) => {
    const at = mapCaretToSource(md, before, after);
    expect(at).toBeGreaterThanOrEqual(0);
    expect(md.slice(0, at).endsWith(prefix)).toBe(true);
  });

  it.each([
    ["an empty card", "", "", "", 0],
    ["text nowhere in the source", "abc", "zzz qqq", "", -1],
  ])("%s", (_name, src, before, after, at) => {
    expect(mapCaretToSource(src, before, after)).toBe(at);
  });
});
