// @vitest-environment jsdom
import katex from "katex";
import { describe, expect, it } from "vitest";
import {
  cleanEditorContent,
  editorHtml,
  ensureBlock,
  isHtmlNoteText,
  prepareEditorContent,
  scanMath,
  serializeNoteHtml,
  wrapMathSpans,
} from "./noteHtml";

// Loads stored HTML the way the editor does (without the sanitiser, which has
// its own tests) and answers the editor element and its widgets.
function load(stored: string, id = "n1") {
  const editor = document.createElement("div");
  const t = document.createElement("template");
  t.innerHTML = stored;
  const widgets = prepareEditorContent(t.content, id);
  editor.append(t.content);
  return { editor, widgets };
}

const grip = '<span class="note-image-grip" contenteditable="false">⠿</span>';
const img = (w: string) =>
  `<span class="note-image-wrapper" contenteditable="false" draggable="false">${grip}<img src="data:image/png;base64,AAAA" style="width: ${w}; height: auto; display: block; pointer-events: none;"></span>`;

// Fills the widget containers as the editor's widgets do: KaTeX into math
// spans, an SVG (standing in for a plot) into plot containers.
function renderWidgets(widgets: ReturnType<typeof prepareEditorContent>) {
  for (const w of widgets) {
    if (w.type === "math") katex.render(w.config, w.container, { displayMode: w.isBlock, throwOnError: false });
    else w.container.innerHTML = '<div class="function-plot"><svg viewBox="0 0 10 10"><path d="M0 0L10 10"></path></svg></div>';
  }
}

describe("editorHtml", () => {
  const cases: Array<[string, string]> = [
    ["inline and display math", "<p>Area $\\pi r^2$ of a circle</p><p>$$\\int_0^1 \\sqrt{x}\\,dx$$</p>"],
    ["math in a list and a table cell", "<ul><li>$a_1$ and $\\frac{1}{2}$</li></ul><table><tbody><tr><td>$x^2$</td></tr></tbody></table>"],
    ["plots beside math and an image", `<pre><code class="language-plot">fn: sin(x)\nxmin: -5\nxmax: 5</code></pre><p>$y$ ${img("300px")}</p><pre><code class="language-plot">fn: x^2</code></pre>`],
    ["a broken formula", "<p>$\\frac{$ text</p>"],
  ];
  it.each(cases)("%s: stores byte for byte as the rendered innerHTML does, without the renderings", (_name, stored) => {
    const { editor, widgets } = load(stored);
    renderWidgets(widgets);
    expect(widgets.every((w) => w.container.firstChild !== null)).toBe(true);
    const light = editorHtml(editor);
    expect(serializeNoteHtml(light)).toBe(serializeNoteHtml(editor.innerHTML));
    expect(serializeNoteHtml(light)).toBe(stored);
    expect(light).not.toMatch(/katex|<svg/);
    // The live editor is left as it was.
    expect(widgets.every((w) => w.container.firstChild !== null)).toBe(true);
  });
});

describe("serializeNoteHtml round trip", () => {
  const plot = "<pre><code class=\"language-plot\">fn: sin(x)\nxmin: -5\nxmax: 5\nymin: -2\nymax: 2</code></pre>";
  const cases: Array<[string, string]> = [
    ["inline math", "<p>Area $\\pi r^2$ of a circle</p>"],
    ["display math", "<p>$$\\int_0^1 x\\,dx$$</p>"],
    ["five-line plot", plot],
    ["image widths", `<p>${img("250px")}</p><p>${img("400px")}</p>`],
    ["header cell widths", '<table><thead><tr><th style="width: 120px; position: relative;">A</th><th style="position: relative;">B</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>'],
    ["formatting", '<h2>Title</h2><p><b>bold</b> <span style="color: rgb(248, 113, 113);">red</span></p><ul><li>one</li></ul>'],
  ];
  it.each(cases)("%s survives load and save unchanged", (_name, stored) => {
    const { editor } = load(stored);
    expect(serializeNoteHtml(editor.innerHTML)).toBe(stored);
  });

  it("adds the grip at the first load, then a second save changes nothing", () => {
    const stored = '<p><span class="note-image-wrapper" contenteditable="false"><img src="data:image/png;base64,AAAA" style="width: 300px;"></span></p>';
    const first = serializeNoteHtml(load(stored).editor.innerHTML);
    expect(first).toContain(grip);
    expect(first).toContain("width: 300px");
    expect(serializeNoteHtml(load(first).editor.innerHTML)).toBe(first);
  });

  it("heals a wrapper whose div grip broke its paragraph apart", () => {
    const broken = '<p><span class="note-image-wrapper" contenteditable="false" draggable="false"></span></p><div class="note-image-grip" contenteditable="false">⠿</div><img src="data:image/png;base64,AAAA" style="width: 300px;"><p></p>';
    const out = serializeNoteHtml(load(broken).editor.innerHTML);
    expect(out.match(/note-image-grip/g)?.length).toBe(1);
    expect(out.match(/<img/g)?.length).toBe(1);
    expect(serializeNoteHtml(load(out).editor.innerHTML)).toBe(out);
  });

  it("keeps the plot text exactly, line breaks and all", () => {
    const config = "fn: x^2\nxmin: -3\nxmax: 3\nymin: 0\nymax: 9";
    const { editor, widgets } = load(`<pre><code class="language-plot">  ${config}\n</code></pre>`);
    expect(widgets).toEqual([expect.objectContaining({ id: "n1-plot-0", type: "plot", config })]);
    expect(editor.querySelector(".note-plot-wrapper")?.getAttribute("data-config")).toBe(`  ${config}\n`);
    expect(serializeNoteHtml(editor.innerHTML)).toBe(`<pre><code class="language-plot">  ${config}\n</code></pre>`);
  });

  it("removes highlights, state classes, handles and the drop indicator", () => {
    const { editor } = load(`<p>one ${img("400px")} two</p><table><tr><th>H</th></tr></table>`);
    const wrapper = editor.querySelector(".note-image-wrapper")!;
    wrapper.classList.add("is-selected", "is-dragging", "just-dropped");
    const p = editor.querySelector("p")!;
    p.classList.add("has-caret", "is-laid-out");
    const mark = document.createElement("mark");
    mark.className = "ai-sel-highlight";
    mark.textContent = "marked";
    p.append(mark);
    const indicator = document.createElement("div");
    indicator.className = "drag-drop-indicator animate-in";
    editor.append(indicator);
    const out = serializeNoteHtml(editor.innerHTML);
    for (const gone of ["is-selected", "is-dragging", "just-dropped", "<mark", "drag-drop-indicator", "note-image-handle", "table-resize-handle"]) {
      expect(out).not.toContain(gone);
    }
    expect(out).toMatch(/^<p>one /);
    expect(out).toContain("twomarked</p>");
  });

  it.each([
    ["the glow of placed answers", '<p>one <span class="ai-edit-complete">TWO</span> three</p><p class="ai-edit-complete">added</p>', "<p>one TWO three</p><p>added</p>"],
    ["an edit's erasing text and marker", '<p>one <span class="ai-edit-erasing">tw</span><span id="ai-edit-marker" class="ai-edit-streaming">TW</span> three</p>', "<p>one tw three</p>"],
    ["an insertion's marker", '<p>a</p><span id="ai-insert-marker" class="ai-edit-streaming">Some</span>', "<p>a</p>"],
    ["a styled span keeps its style", '<p><span class="ai-edit-complete" style="color: red;">x</span></p>', '<p><span style="color: red;">x</span></p>'],
  ])("never stores %s", (_n, html, out) => {
    expect(serializeNoteHtml(html)).toBe(out);
  });

  it("numbers widgets in document order", () => {
    const { widgets } = load("<p>$a$ and $$b$$</p><pre><code class=\"language-plot\">fn: x</code></pre><p>$c$</p>");
    expect(widgets.map((w) => [w.id, w.type, w.config, w.type === "math" ? w.isBlock : null])).toEqual([
      ["n1-plot-0", "plot", "fn: x", null],
      ["n1-math-0", "math", "a", false],
      ["n1-math-1", "math", "b", true],
      ["n1-math-2", "math", "c", false],
    ]);
  });

  it("stores text typed into an empty editor inside a paragraph", () => {
    expect(serializeNoteHtml("hello <b>world</b><p>next</p>")).toBe("<p>hello <b>world</b></p><p>next</p>");
    expect(isHtmlNoteText(serializeNoteHtml("plain words"))).toBe(true);
  });
});

describe("scanMath", () => {
  const cases: Array<[string, ReturnType<typeof scanMath>]> = [
    ["costs $5 and $10", [{ text: "costs " }, { formula: "5 and ", block: false }, { text: "10" }]],
    ["$$x$", [{ text: "$" }, { formula: "x", block: false }]],
    ["a $$b$$ c", [{ text: "a " }, { formula: "b", block: true }, { text: " c" }]],
    ["no math $ here", [{ text: "no math $ here" }]],
    ["$a$$b$", [{ formula: "a", block: false }, { formula: "b", block: false }]],
  ];
  it.each(cases)("%s", (text, pieces) => expect(scanMath(text)).toEqual(pieces));
});

describe("wrapMathSpans", () => {
  it("skips code, pre and existing math", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p><code>$a$</code> $b$</p><pre>$c$</pre>";
    wrapMathSpans(root);
    expect(root.querySelectorAll(".note-math-inline").length).toBe(1);
    expect(root.querySelector(".note-math-inline")?.getAttribute("data-math")).toBe("b");
    wrapMathSpans(root);
    expect(root.querySelectorAll(".note-math-inline").length).toBe(1);
  });
});

describe("cleanEditorContent", () => {
  const cases: Array<[string, string, string]> = [
    ["empty paragraph", "<p><br></p>", ""],
    ["blank list item and its list", "<ul><li> </li></ul><p>x</p>", "<p>x</p>"],
    ["list item holding only an image", '<ul><li><img src="data:image/png;base64,AA"></li></ul>', '<ul><li><img src="data:image/png;base64,AA"></li></ul>'],
    ["paragraph holding only an image", '<p><img src="data:image/png;base64,AA"></p>', '<p><img src="data:image/png;base64,AA"></p>'],
    // A widget not rendered yet has no text; it is kept all the same.
    ["paragraph holding only a formula not yet rendered", '<p><span class="note-math-block" data-math="x"></span></p>', '<p><span class="note-math-block" data-math="x"></span></p>'],
    ["list item holding only an inline formula", '<ul><li><span class="note-math-inline" data-math="y"></span></li></ul>', '<ul><li><span class="note-math-inline" data-math="y"></span></li></ul>'],
    ["list item holding only a plot container", '<ul><li><div class="note-plot-wrapper" data-config="fn: x"></div></li></ul>', '<ul><li><div class="note-plot-wrapper" data-config="fn: x"></div></li></ul>'],
    ["leftovers", '<p>a<span class="ai-edit-erasing">x</span><span id="ai-edit-marker">y</span></p><div class="drag-drop-indicator"></div>', "<p>a</p>"],
  ];
  it.each(cases)("%s", (_n, html, out) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    cleanEditorContent(root);
    expect(root.innerHTML).toBe(out);
  });
});

describe("loading", () => {
  it("an empty note opens empty and keeps one paragraph for typing", () => {
    const { editor } = load("");
    expect(editor.innerHTML).toBe("");
    ensureBlock(editor);
    expect(editor.innerHTML).toBe("<p><br></p>");
  });

  it("wraps loose text typed at the top level", () => {
    const editor = document.createElement("div");
    editor.innerHTML = "typed <b>bold</b><p>kept</p>";
    ensureBlock(editor);
    expect(editor.innerHTML).toBe("<p>typed <b>bold</b></p><p>kept</p>");
  });

  it.each([
    ["<p>x</p>", true],
    ["plain words", false],
    ["<no closing", false],
    ["", false],
  ])("isHtmlNoteText(%j) is %s", (text, html) => expect(isHtmlNoteText(text)).toBe(html));
});
