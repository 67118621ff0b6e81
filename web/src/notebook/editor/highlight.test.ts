// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { clearSelectionHighlight, highlightRange, textOffsetBefore, withSelectionBetweenHighlights } from "./highlight";
import { isImagePath } from "./imageFiles";
import { textAbove, textBelow } from "./insertAnchor";

function editorWith(html: string) {
  const ed = document.createElement("div");
  ed.innerHTML = html;
  document.body.replaceChildren(ed);
  return ed;
}

describe("selection highlight", () => {
  it("one mark for a range inside one text node", () => {
    const ed = editorWith("<p>one two three</p>");
    const t = ed.querySelector("p")!.firstChild!;
    const r = document.createRange();
    r.setStart(t, 4);
    r.setEnd(t, 7);
    expect(highlightRange(r, ed).map((m) => m.textContent)).toEqual(["two"]);
    expect(ed.innerHTML).toBe('<p>one <mark class="ai-sel-highlight">two</mark> three</p>');
    clearSelectionHighlight(ed);
    expect(ed.innerHTML).toBe("<p>one two three</p>");
    expect(ed.querySelector("p")!.childNodes.length).toBe(1);
  });

  it("a mark per text node across two paragraphs, widgets left alone", () => {
    const ed = editorWith('<p>alpha <b>beta</b></p><p><span contenteditable="false">W</span>gamma delta</p>');
    const r = document.createRange();
    r.setStart(ed.querySelector("p")!.firstChild!, 2);
    r.setEnd(ed.querySelectorAll("p")[1].lastChild!, 5);
    const marks = highlightRange(r, ed);
    expect(marks.map((m) => m.textContent)).toEqual(["pha ", "beta", "gamma"]);
    expect(textOffsetBefore(ed, marks[0])).toBe(2);
  });

  it("runs a command over the highlighted text and leaves no zero-width space", () => {
    const ed = editorWith("<p>one two three</p>");
    const t = ed.querySelector("p")!.firstChild!;
    const r = document.createRange();
    r.setStart(t, 4);
    r.setEnd(t, 7);
    highlightRange(r, ed);
    let selected = "";
    withSelectionBetweenHighlights(ed, () => (selected = getSelection()!.toString()));
    expect(selected).toBe("two");
    expect(ed.textContent).toBe("one two three");
    expect(ed.querySelector("mark")).toBeNull();
  });
});

describe("image paths", () => {
  it.each([
    ["/a/b.png", true],
    ["/a/B.JPEG", true],
    ["/a/c.tif", true],
    ["/a/c.avif", true],
    ["/a/notes.txt", false],
    ["/a/no-extension", false],
    ["/a.png/file", false],
  ])("%s is an image: %s", (p, yes) => expect(isImagePath(p)).toBe(yes));
});

describe("insert anchor texts", () => {
  const blocks = (...texts: string[]) =>
    texts.map((t) => {
      const p = document.createElement("p");
      p.textContent = t;
      return p;
    });
  it("joins trimmed blocks with empty lines and keeps the nearest 1,500 characters", () => {
    expect(textAbove(blocks(" a ", "b"))).toBe("a\n\nb");
    const long = "x".repeat(1000);
    expect(textAbove(blocks("start" + long, long + "end"))).toHaveLength(1500);
    expect(textAbove(blocks("start" + long, long + "end")).endsWith("end")).toBe(true);
    expect(textBelow(blocks("start" + long, long + "end")).startsWith("start")).toBe(true);
  });
});
