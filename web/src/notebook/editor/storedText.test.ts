// @vitest-environment jsdom
import katex from "katex";
import { describe, expect, it } from "vitest";
import { editorHtml, ensureBlock, prepareEditorContent, serializeNoteHtml } from "./noteHtml";
import { StoredText } from "./storedText";

// The editor as it loads a stored text (without the sanitiser), watched from
// the load on.
function open(stored: string) {
  const editor = document.createElement("div");
  document.body.append(editor);
  const st = new StoredText(editor);
  const prepare = (root: HTMLElement | DocumentFragment) => {
    const t = document.createElement("template");
    t.innerHTML = stored;
    const widgets = prepareEditorContent(t.content, "n1");
    root.append(t.content);
    return widgets;
  };
  editor.replaceChildren();
  const widgets = prepare(editor);
  ensureBlock(editor);
  let wholeCalls = 0;
  st.loaded(() => {
    wholeCalls++;
    const holder = document.createElement("div");
    prepare(holder);
    ensureBlock(holder);
    return serializeNoteHtml(editorHtml(holder));
  });
  const loadedText = serializeNoteHtml(editorHtml(editor));
  return { editor, st, widgets, loadedText, wholeCalls: () => wholeCalls };
}

const full = (editor: HTMLElement) => serializeNoteHtml(editorHtml(editor));

const render = (widgets: ReturnType<typeof prepareEditorContent>) => {
  for (const w of widgets) {
    if (w.type === "math") katex.render(w.config, w.container, { displayMode: w.isBlock, throwOnError: false });
    else w.container.innerHTML = "<svg><path d='M0 0'></path></svg>";
  }
};

const NOTE =
  '<h2>Title</h2><p>one $a^2$ two</p><pre><code class="language-plot">fn: sin(x)\nxmin: -5</code></pre>' +
  '<ul><li>item <b>bold</b></li></ul><p><span class="note-image-wrapper" contenteditable="false"><img src="data:image/png;base64,AAAA" style="width: 300px;"></span></p>' +
  '<table><thead><tr><th style="width: 80px;">H</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table><p>$$\\int x$$ last</p>';

type Edit = [string, (ed: HTMLElement) => void];
const p = (ed: HTMLElement, i: number) => ed.querySelectorAll("p")[i] as HTMLElement;
const EDITS: Edit[] = [
  ["typing into a paragraph", (ed) => (p(ed, 0).firstChild as Text).appendData("typed ")],
  ["bold around words", (ed) => {
    const b = document.createElement("b");
    b.textContent = "new";
    p(ed, 0).append(b);
  }],
  ["a new paragraph between blocks", (ed) => {
    const np = document.createElement("p");
    np.textContent = "inserted";
    ed.insertBefore(np, ed.children[2]);
  }],
  ["a block removed", (ed) => ed.querySelector("ul")!.remove()],
  ["a block moved to the end", (ed) => ed.append(ed.querySelector("h2")!)],
  ["an image resized", (ed) => (ed.querySelector("img") as HTMLElement).style.setProperty("width", "120px")],
  ["an image selected", (ed) => ed.querySelector(".note-image-wrapper")!.classList.add("is-selected")],
  ["a formula's data changed", (ed) => ed.querySelector(".note-math-inline")!.setAttribute("data-math", "b^3")],
  ["a header cell resized", (ed) => (ed.querySelector("th") as HTMLElement).style.setProperty("width", "140px")],
  ["a highlight around words", (ed) => {
    const m = document.createElement("mark");
    m.className = "ai-sel-highlight";
    m.textContent = "hl";
    p(ed, 1).append(m);
  }],
  ["a div typed into a paragraph (parses apart)", (ed) => {
    const d = document.createElement("div");
    d.textContent = "inner";
    p(ed, 0).append(d);
  }],
  ["loose text at the very start", (ed) => ed.prepend(document.createTextNode("loose "))],
  ["loose text between blocks", (ed) => ed.insertBefore(document.createTextNode("between <&>"), ed.children[1])],
  ["a table row at the top level", (ed) => ed.append(ed.querySelector("tbody tr")!)],
  ["a form at the top level twice", (ed) => {
    ed.append(document.createElement("form"), document.createElement("form"));
  }],
  ["a paragraph emptied and typed back", (ed) => {
    const first = p(ed, 0);
    const kids = Array.from(first.childNodes);
    first.replaceChildren();
    first.append(...kids);
  }],
  ["a block taken out, changed and put back", (ed) => {
    const h = ed.querySelector("h2")!;
    h.remove();
    h.textContent = "Changed";
    ed.prepend(h);
  }],
];

describe("StoredText", () => {
  it.each(EDITS)("%s: the stored text is the whole note's, and the change is seen", (_name, edit) => {
    const { editor, st, widgets, loadedText } = open(NOTE);
    render(widgets);
    expect(st.changed()).toBe(false);
    expect(st.text()).toBe(full(editor));
    edit(editor);
    const now = full(editor);
    expect(st.text()).toBe(now);
    expect(st.baseText()).toBe(loadedText);
    expect(st.changed()).toBe(now !== loadedText);
    // Later changes after a store are measured from the stored text.
    st.stored(now, st.mark());
    expect(st.changed()).toBe(false);
    (p(editor, 0)?.firstChild as Text | null)?.appendData?.("x");
    expect(st.text()).toBe(full(editor));
  });

  it("drawing formulas and plots is no change, and widgets drawn after an edit leave the text right", () => {
    const { editor, st, widgets } = open(NOTE);
    const before = st.mark();
    render(widgets);
    expect(st.mark()).toBe(before);
    expect(st.changed()).toBe(false);
    (p(editor, 0).firstChild as Text).appendData("x");
    const text = st.text();
    render(widgets);
    expect(st.text()).toBe(text);
    expect(text).toBe(full(editor));
  });

  it("the loaded text comes from the loaded blocks while they are as loaded, else from the loaded HTML again", () => {
    // Blocks warmed before the edit (all of them, however slow the machine):
    // no second parse of the note.
    const warmed = open(NOTE);
    expect(warmed.st.warm(Infinity)).toBe(true);
    (p(warmed.editor, 0).firstChild as Text).appendData("x");
    expect(warmed.st.baseText()).toBe(warmed.loadedText);
    expect(warmed.wholeCalls()).toBe(0);
    // A block changed before its form was taken: the loaded HTML decides.
    const cold = open(NOTE);
    (p(cold.editor, 0).firstChild as Text).appendData("x");
    expect(cold.st.changed()).toBe(true);
    expect(cold.st.baseText()).toBe(cold.loadedText);
    expect(cold.wholeCalls()).toBe(1);
    // An edit announced first (the browser's beforeinput) takes the forms
    // of the blocks it changes: no second parse either.
    const kept = open(NOTE);
    const first = p(kept.editor, 0).firstChild as Text;
    const second = p(kept.editor, 1);
    kept.st.keep([{ startContainer: first, endContainer: second }]);
    first.appendData("x");
    second.append("y");
    expect(kept.st.baseText()).toBe(kept.loadedText);
    expect(kept.wholeCalls()).toBe(0);
    // Typing that is undone again is no change.
    const undone = open(NOTE);
    const t = p(undone.editor, 0).firstChild as Text;
    t.appendData("x");
    t.deleteData(t.length - 1, 1);
    expect(undone.st.changed()).toBe(false);
  });

  it("a store answered late never takes the place of a later one", () => {
    const { editor, st } = open(NOTE);
    (p(editor, 0).firstChild as Text).appendData("a");
    const first = { text: st.text(), at: st.mark() };
    (p(editor, 0).firstChild as Text).appendData("b");
    const second = { text: st.text(), at: st.mark() };
    st.stored(second.text, second.at);
    st.stored(first.text, first.at);
    expect(st.baseText()).toBe(second.text);
    expect(st.changed()).toBe(false);
  });
});
