// @vitest-environment jsdom
// One table of selections run against the surfaces of the selection tools:
// the note editor (highlight marks, then delete, bold or "Default" colour over
// exactly the highlighted text) and a rendered answer or preview card (the
// passage found in the Markdown and rewritten). Each checks the exact text
// that would be stored.
import katex from "katex";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { AnswerMarkdown } from "../../render";
import { clearColour } from "../../selection/colour";
import { MarkHighlight, textOffsetBefore } from "../../selection/markHighlight";
import { replacedContent } from "../../selection/rewrite";
import { locatePassage } from "../../selection/sourceMap";
import { prepareEditorContent, serializeNoteHtml, editorHtml } from "./noteHtml";

const IMG_SRC = 'src="data:image/png;base64,AAAA" style="width: 400px; height: auto; display: block; pointer-events: none;"';
const IMG = `<span class="note-image-wrapper" contenteditable="false" draggable="false"><img ${IMG_SRC}><span class="note-image-handle left" contenteditable="false"></span><span class="note-image-handle right" contenteditable="false"></span></span>`;
// The wrapper as stored: handles left out, its grip kept.
const IMG_STORED = `<span class="note-image-wrapper" contenteditable="false" draggable="false"><span class="note-image-grip" contenteditable="false">⠿</span><img ${IMG_SRC}></span>`;

interface Case {
  name: string;
  note: string;
  // The selection runs from the start of the first text to the end of the last.
  from: string;
  to: string;
  stored: { delete: string; bold: string; defaultColour: string };
  // The same passage in an answer's Markdown, and the answer after "NEW" replaced it.
  answer: string;
  rewritten: string;
}

const CASES: Case[] = [
  {
    name: "next to a rendered fraction",
    note: "<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select THIS word.</p>",
    from: "THIS",
    to: "THIS",
    stored: {
      delete: "<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select  word.</p>",
      bold: "<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select <b>THIS</b> word.</p>",
      defaultColour: "<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select THIS word.</p>",
    },
    answer: "Intro $\\frac{a}{b}$ text.\n\nSecond paragraph kept?\n\nPlease select THIS word.",
    rewritten: "Intro $\\frac{a}{b}$ text.\n\nSecond paragraph kept?\n\nPlease select NEW word.",
  },
  {
    name: "inside bold",
    note: '<p>Cells <b>divide</b> <span style="color: rgb(248, 113, 113);">quickly</span>.</p>',
    from: "divide",
    to: "divide",
    stored: {
      delete: '<p>Cells <b></b> <span style="color: rgb(248, 113, 113);">quickly</span>.</p>',
      bold: '<p>Cells <b><b>divide</b></b> <span style="color: rgb(248, 113, 113);">quickly</span>.</p>',
      defaultColour: '<p>Cells <b>divide</b> <span style="color: rgb(248, 113, 113);">quickly</span>.</p>',
    },
    answer: "Cells **divide** quickly.",
    rewritten: "Cells **NEW** quickly.",
  },
  {
    name: "across a formula",
    note: '<p><span style="color: rgb(96, 165, 250);">Area $x^2$ grows</span> fast.</p>',
    from: "Area",
    to: "grows",
    stored: {
      delete: '<p><span style="color: rgb(96, 165, 250);"></span> fast.</p>',
      bold: '<p><span style="color: rgb(96, 165, 250);"><b>Area $x^2$ grows</b></span> fast.</p>',
      defaultColour: "<p>Area $x^2$ grows fast.</p>",
    },
    answer: "Area $x^2$ grows fast.",
    rewritten: "NEW fast.",
  },
  {
    name: "at the start of a mixed paragraph",
    note: '<p>Cells <b>divide</b> <i>quickly</i> and <code>fast</code>.</p>',
    from: "Cells",
    to: "Cells",
    stored: {
      delete: "<p> <b>divide</b> <i>quickly</i> and <code>fast</code>.</p>",
      bold: "<p><b>Cells</b> <b>divide</b> <i>quickly</i> and <code>fast</code>.</p>",
      defaultColour: "<p>Cells <b>divide</b> <i>quickly</i> and <code>fast</code>.</p>",
    },
    answer: "Cells **divide** *quickly* and `fast`.",
    rewritten: "NEW **divide** *quickly* and `fast`.",
  },
  {
    name: "over an image",
    note: `<p><span style="background-color: rgba(251, 191, 36, 0.2);">Before ${IMG} after</span><br>next</p>`,
    from: "Before",
    to: "after",
    stored: {
      delete: '<p><span style="background-color: rgba(251, 191, 36, 0.2);"></span><br>next</p>',
      bold: `<p><span style="background-color: rgba(251, 191, 36, 0.2);"><b>Before ${IMG_STORED} after</b></span><br>next</p>`,
      defaultColour: `<p>Before ${IMG_STORED} after<br>next</p>`,
    },
    answer: "Before and after\nnext",
    rewritten: "NEW\nnext",
  },
];

// The note as the editor holds it: widgets prepared and formulas rendered.
function noteEditor(html: string): HTMLElement {
  const ed = document.createElement("div");
  ed.setAttribute("contenteditable", "true");
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  ed.append(tpl.content);
  document.body.replaceChildren(ed);
  for (const w of prepareEditorContent(ed, "n1")) {
    if (w.type !== "math") continue;
    const inner = document.createElement("span");
    w.container.replaceChildren(inner);
    katex.render(w.config, inner, { throwOnError: false });
  }
  return ed;
}

// A point at the start (or end) of the first occurrence of `text` in a text
// node outside widgets.
function pointOf(root: Node, text: string, atEnd: boolean): [Text, number] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text;
    if (t.parentElement?.closest("[contenteditable='false']") && t.parentElement.closest("[contenteditable='false']") !== root) continue;
    const at = t.data.indexOf(text);
    if (at >= 0) return [t, atEnd ? at + text.length : at];
  }
  throw new Error(`no text ${text}`);
}

function rangeOver(root: Node, c: Case): Range {
  const r = document.createRange();
  r.setStart(...pointOf(root, c.from, false));
  r.setEnd(...pointOf(root, c.to, true));
  return r;
}

// What the browser's editing commands do to the document selection, for a
// document without them.
const commands = {
  delete: () => getSelection()!.getRangeAt(0).deleteContents(),
  bold: () => {
    const r = getSelection()!.getRangeAt(0);
    const b = document.createElement("b");
    b.append(r.extractContents());
    r.insertNode(b);
  },
};

const stored = (ed: HTMLElement) => serializeNoteHtml(editorHtml(ed));
const katexSpaces = (ed: HTMLElement) =>
  Array.from(ed.querySelectorAll(".katex")).map((k) => (k.textContent ?? "").split("\u200b").length - 1);

describe.each(CASES)("a selection $name", (c) => {
  describe("in the note", () => {
    it.each(["delete", "bold"] as const)("%s changes exactly the highlighted text", (action) => {
      const ed = noteEditor(c.note);
      const spaces = katexSpaces(ed);
      const h = MarkHighlight.wrap(rangeOver(ed, c), ed);
      expect(h.text().replace(/\s+/g, " ")).toContain(c.from);
      let selected = "";
      h.runOnSelection(() => {
        selected = getSelection()!.toString();
        commands[action]();
      });
      expect(selected.startsWith(c.from) && selected.endsWith(c.to)).toBe(true);
      expect(stored(ed)).toBe(c.stored[action]);
      expect(ed.querySelector("mark")).toBeNull();
      expect(katexSpaces(ed).slice(0, spaces.length)).toEqual(spaces.slice(0, katexSpaces(ed).length));
    });

    it('"Default" text colour and background keep images and formulas', () => {
      const ed = noteEditor(c.note);
      const h = MarkHighlight.wrap(rangeOver(ed, c), ed);
      const images = ed.querySelectorAll(".note-image-wrapper").length;
      clearColour(ed, h.live, false);
      clearColour(ed, h.live, true);
      h.remove();
      expect(stored(ed)).toBe(c.stored.defaultColour);
      expect(ed.querySelectorAll(".note-image-wrapper").length).toBe(images);
      const grips = Array.from(ed.querySelectorAll(".note-image-grip")).map((g) => g.textContent).join("");
      expect((ed.textContent ?? "").split("⠿").length - 1).toBe(grips.length);
    });
  });

  it("in an answer: the rewrite replaces the passage in the Markdown", () => {
    const body = document.createElement("div");
    body.className = "chat-message-assistant-body";
    const tpl = document.createElement("template");
    tpl.innerHTML = renderToStaticMarkup(<AnswerMarkdown text={c.answer} />);
    body.append(tpl.content);
    document.body.replaceChildren(body);
    const range = rangeOver(body, c);
    const offset = textOffsetBefore(body, range.startContainer, range.startOffset);
    const parts = locatePassage(c.answer, range.toString().trim(), offset);
    expect(replacedContent({ before: parts.prefix, old: parts.old, after: parts.suffix }, "NEW")).toBe(c.rewritten);
  });
});
