// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { moveRangeTo } from "./textMoves";

// The editor from `html`; `[` `]` mark the dragged text and `|` the drop point
// (each inside one text node).
function setUp(html: string) {
  const editor = document.createElement("div");
  editor.innerHTML = html;
  document.body.replaceChildren(editor);
  const find = (ch: string) => {
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
      const i = n.data.indexOf(ch);
      if (i >= 0) {
        n.data = n.data.slice(0, i) + n.data.slice(i + 1);
        return { node: n, offset: i };
      }
    }
    throw new Error(`no ${ch}`);
  };
  // Marks are taken out from the first one on, so the offsets found hold.
  const marks = ["|", "]", "["].map((c) => [c, html.indexOf(c)] as const).sort((a, b) => a[1] - b[1]);
  const at: Record<string, { node: Text; offset: number }> = {};
  for (const [c] of marks) at[c] = find(c);
  const source = document.createRange();
  source.setStart(at["["].node, at["["].offset);
  source.setEnd(at["]"].node, at["]"].offset);
  const point = document.createRange();
  point.setStart(at["|"].node, at["|"].offset);
  return { editor, source, point };
}

describe("moveRangeTo", () => {
  it.each([
    ["a word later in its paragraph", "<p>one [two ]three |four</p>", "<p>one three two four</p>"],
    ["a word into another paragraph", "<p>one [two] three</p><p>fo|ur</p>", "<p>one  three</p><p>fotwour</p>"],
    ["a bold word keeps its bold", "<p>a <b>[bold]</b> b |c</p>", "<p>a  b <b>bold</b>c</p>"],
    ["text across paragraphs goes beside the drop block", "<p>o[ne</p><p>tw]o</p><p>thr|ee</p>", "<p>o</p><p>o</p><p>three</p><p>ne</p><p>tw</p>"],
  ])("%s moves, leaving no copy", (_n, html, out) => {
    const { editor, source, point } = setUp(html);
    const moved = moveRangeTo(editor, source, point);
    expect(moved).not.toBeNull();
    editor.normalize();
    expect(editor.innerHTML).toBe(out);
  });

  it.each([
    ["inside the dragged text", "<p>one [tw|o] three</p>"],
    ["at its edge", "<p>one [two]| three</p>"],
  ])("a drop %s changes nothing", (_n, html) => {
    const { editor, source, point } = setUp(html);
    const before = editor.innerHTML;
    expect(moveRangeTo(editor, source, point)).toBeNull();
    expect(editor.innerHTML).toBe(before);
  });
});
