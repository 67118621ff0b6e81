// The note's stored HTML and the editor's live forms of it: images in
// wrappers with handles, plot containers, math spans, table resize handles.
// Everything here works on DOM nodes only; nothing is parsed into a live
// element through innerHTML.

import { SELECTION_HIGHLIGHT } from "../../selection/markHighlight";

export const IMAGE_WRAPPER = "note-image-wrapper";
export const IMAGE_GRIP = "note-image-grip";
export const IMAGE_HANDLE = "note-image-handle";
export const PLOT_WRAPPER = "note-plot-wrapper";
export const MATH_INLINE = "note-math-inline";
export const MATH_BLOCK = "note-math-block";
export const TABLE_HANDLE = "table-resize-handle";
export const DROP_INDICATOR = "drag-drop-indicator";
export const DEFAULT_IMAGE_WIDTH = "400px";

// The class of the top-level blocks that hold the selection (see CaretBlocks),
// and of those laid out for the first screen after a load (layOutUntilPainted).
export const CARET_BLOCK_CLASS = "has-caret";
export const LAID_OUT_CLASS = "is-laid-out";
// Classes that only mean something while the editor is open.
const STATE_CLASSES = ["is-selected", "is-dragging", "just-dropped", "has-image-selected", CARET_BLOCK_CLASS, LAID_OUT_CLASS];
const AI_STREAMING = "ai-edit-streaming";
// The passing looks of an AI edit: the text being erased, characters typing
// in, and the glow of a placed answer.
export const AI_DONE = "ai-edit-complete";
const AI_CLASSES = ["ai-edit-erasing", "ai-edit-char-in", AI_DONE];

export type EditorWidget =
  | { id: string; type: "plot"; config: string; container: HTMLElement }
  | { id: string; type: "math"; config: string; isBlock: boolean; container: HTMLElement };

// A stored text is HTML when it begins with "<" and holds a ">"; anything
// else is Markdown from elsewhere.
export function isHtmlNoteText(text: string): boolean {
  return text.startsWith("<") && text.includes(">");
}

function docOf(node: Node): Document {
  return node.ownerDocument ?? (node as Document);
}

// Handles and grips are spans: the wrapper usually stands in a paragraph, and
// a div there would end the paragraph whenever the HTML is parsed again.
function makeHandle(doc: Document, side: "left" | "right"): HTMLSpanElement {
  const handle = doc.createElement("span");
  handle.className = `${IMAGE_HANDLE} ${side}`;
  handle.setAttribute("contenteditable", "false");
  return handle;
}

function styleImage(img: HTMLImageElement, width: string): void {
  img.style.width = width;
  img.style.height = "auto";
  img.style.display = "block";
  img.style.pointerEvents = "none";
}

export function createImageWrapper(doc: Document, src: string, width: string = DEFAULT_IMAGE_WIDTH): HTMLSpanElement {
  const wrapper = doc.createElement("span");
  wrapper.className = IMAGE_WRAPPER;
  wrapper.setAttribute("contenteditable", "false");
  wrapper.setAttribute("draggable", "false");
  const img = doc.createElement("img");
  img.src = src;
  styleImage(img, width);
  wrapper.append(img, makeHandle(doc, "left"), makeHandle(doc, "right"));
  return wrapper;
}

export function wrapImageElement(img: HTMLImageElement): boolean {
  if (img.closest(`.${IMAGE_WRAPPER}`)) return false;
  const doc = docOf(img);
  const wrapper = doc.createElement("span");
  wrapper.className = IMAGE_WRAPPER;
  wrapper.setAttribute("contenteditable", "false");
  wrapper.setAttribute("draggable", "false");
  img.replaceWith(wrapper);
  styleImage(img, img.style.width || DEFAULT_IMAGE_WIDTH);
  wrapper.append(img, makeHandle(doc, "left"), makeHandle(doc, "right"));
  return true;
}

// Wraps every img below root that has no wrapper; answers how many.
export function wrapLooseImages(root: ParentNode): number {
  let count = 0;
  for (const img of Array.from(root.querySelectorAll("img"))) if (wrapImageElement(img)) count++;
  return count;
}

function mathSpan(doc: Document, formula: string, block: boolean): HTMLSpanElement {
  const span = doc.createElement("span");
  span.className = block ? MATH_BLOCK : MATH_INLINE;
  span.setAttribute("contenteditable", "false");
  span.setAttribute("data-math", formula);
  if (block) {
    span.style.display = "block";
    span.style.textAlign = "center";
    span.style.margin = "8px 0";
  } else {
    span.style.display = "inline-block";
  }
  span.textContent = block ? `$$${formula}$$` : `$${formula}$`;
  return span;
}

export type MathPiece = { text: string } | { formula: string; block: boolean };

// Splits one text run at its dollar-delimited formulas. "$$" that has no
// closing "$$" moves the scan on one character without trying "$" there.
export function scanMath(text: string): MathPiece[] {
  const pieces: MathPiece[] = [];
  let cut = 0;
  let i = 0;
  while (i < text.length) {
    if (text.startsWith("$$", i)) {
      const close = text.indexOf("$$", i + 2);
      if (close >= 0) {
        if (i > cut) pieces.push({ text: text.slice(cut, i) });
        pieces.push({ formula: text.slice(i + 2, close), block: true });
        i = close + 2;
        cut = i;
      } else {
        i++;
      }
      continue;
    }
    if (text[i] === "$") {
      const close = text.indexOf("$", i + 1);
      if (close >= 0) {
        if (i > cut) pieces.push({ text: text.slice(cut, i) });
        pieces.push({ formula: text.slice(i + 1, close), block: false });
        i = close + 1;
        cut = i;
        continue;
      }
    }
    i++;
  }
  if (pieces.length === 0) return [{ text }];
  if (cut < text.length) pieces.push({ text: text.slice(cut) });
  return pieces;
}

function isSkipped(el: Element): boolean {
  const name = el.nodeName.toLowerCase();
  if (name === "pre" || name === "code") return true;
  const cl = el.classList;
  return cl.contains(PLOT_WRAPPER) || cl.contains(MATH_INLINE) || cl.contains(MATH_BLOCK);
}

export function wrapMathSpans(root: Node): void {
  const doc = docOf(root);
  const texts: Text[] = [];
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) {
        if ((child as Text).data.includes("$")) texts.push(child as Text);
      } else if (child.nodeType === 1 && !isSkipped(child as Element)) {
        walk(child);
      }
    }
  };
  walk(root);
  for (const node of texts) {
    const pieces = scanMath(node.data);
    if (pieces.length === 1 && "text" in pieces[0]) continue;
    const frag = doc.createDocumentFragment();
    for (const p of pieces) frag.append("text" in p ? doc.createTextNode(p.text) : mathSpan(doc, p.formula, p.block));
    node.replaceWith(frag);
  }
}

// A block is empty when it has no text and holds no image, video, frame or
// widget. A formula or plot whose rendering has not been made yet has no
// text of its own; it is content all the same.
export function isEmptyBlock(el: Element): boolean {
  return (
    (el.textContent ?? "").trim() === "" &&
    el.querySelector(`img, video, iframe, .${MATH_INLINE}, .${MATH_BLOCK}, .${PLOT_WRAPPER}`) === null
  );
}

// Removes empty blocks and what interrupted operations leave behind. A list
// item or list that holds only an image or a widget is kept, like such a
// paragraph.
export function cleanEditorContent(root: ParentNode): void {
  for (const li of Array.from(root.querySelectorAll("li"))) if (isEmptyBlock(li)) li.remove();
  for (const list of Array.from(root.querySelectorAll("ul, ol"))) {
    if (list.children.length === 0 || isEmptyBlock(list)) list.remove();
  }
  for (const p of Array.from(root.querySelectorAll("p"))) if (isEmptyBlock(p)) p.remove();
  for (const el of Array.from(
    root.querySelectorAll(`.ai-edit-streaming, .ai-edit-erasing, .ai-edit-char-in, #ai-edit-marker, .${DROP_INDICATOR}`),
  )) {
    el.remove();
  }
}

function isInlineNode(node: Node): boolean {
  if (node.nodeType === 3) return true;
  if (node.nodeType !== 1) return false;
  const el = node as Element;
  if (el.classList.contains(IMAGE_WRAPPER) || el.classList.contains(MATH_BLOCK)) return false;
  return /^(b|i|u|s|em|strong|span|a|font|code|sub|sup|strike|mark|br)$/i.test(el.nodeName);
}

// The child of `editor` that holds `node` (a top-level block, or loose text),
// or null when `node` is not inside it.
export function topNodeOf(node: Node, editor: Node): Node | null {
  let n: Node | null = node;
  while (n && n.parentNode !== editor) n = n.parentNode;
  return n;
}

// The editor always holds a block element, so typing in an empty note makes
// a paragraph and the stored text begins with "<".
export function ensureBlock(root: HTMLElement): void {
  const doc = docOf(root);
  if (root.firstChild === null) {
    const p = doc.createElement("p");
    p.append(doc.createElement("br"));
    root.append(p);
    return;
  }
  // Loose text or inline nodes directly in the editor go into a paragraph.
  let run: Node[] = [];
  const flush = (before: Node | null) => {
    if (run.length === 0) return;
    if (run.every((n) => n.nodeType === 3 && (n as Text).data.trim() === "")) {
      run = [];
      return;
    }
    const p = doc.createElement("p");
    root.insertBefore(p, before);
    p.append(...run);
    run = [];
  };
  for (const child of Array.from(root.childNodes)) {
    if (isInlineNode(child)) run.push(child);
    else flush(child);
  }
  flush(null);
}

function prepareImageWrapper(wrapper: HTMLElement): void {
  const doc = docOf(wrapper);
  wrapper.setAttribute("draggable", "false");
  const img = wrapper.querySelector("img");
  if (img) {
    img.style.pointerEvents = "none";
    img.style.display = "block";
  }
  if (!Array.from(wrapper.children).some((c) => c.classList.contains(IMAGE_GRIP))) {
    const grip = doc.createElement("span");
    grip.className = IMAGE_GRIP;
    grip.setAttribute("contenteditable", "false");
    grip.textContent = "⠿";
    wrapper.insertBefore(grip, wrapper.firstChild);
  }
  const handles = Array.from(wrapper.children).filter((c) => c.classList.contains(IMAGE_HANDLE));
  if (!handles.some((h) => h.classList.contains("left"))) wrapper.append(makeHandle(doc, "left"));
  if (!handles.some((h) => h.classList.contains("right"))) wrapper.append(makeHandle(doc, "right"));
}

export function addTableHandles(root: ParentNode): void {
  for (const th of Array.from(root.querySelectorAll<HTMLElement>("table th"))) {
    const doc = docOf(th);
    if (th.style.position !== "relative") th.style.position = "relative";
    if (!Array.from(th.children).some((c) => c.classList.contains(TABLE_HANDLE))) {
      const handle = doc.createElement("div");
      handle.className = TABLE_HANDLE;
      handle.setAttribute("contenteditable", "false");
      handle.setAttribute("draggable", "false");
      th.append(handle);
    }
  }
}

// Turns stored content (already sanitised, not yet live) into the editor's
// live form and lists the widgets to render. Steps follow the load order:
// wrap images, prepare wrappers, table handles, clean, math, plots.
// Content added to a loaded editor numbers its widgets on from `first`.
export function prepareEditorContent(
  root: HTMLElement | DocumentFragment,
  noteId: string,
  first: { plot: number; math: number } = { plot: 0, math: 0 },
): EditorWidget[] {
  const doc = docOf(root);
  // Grips cut loose from their wrapper, and wrappers left without their
  // image, by an earlier parse are dropped; the image is wrapped again below.
  for (const g of Array.from(root.querySelectorAll(`.${IMAGE_GRIP}`))) if (!g.parentElement?.classList.contains(IMAGE_WRAPPER)) g.remove();
  for (const w of Array.from(root.querySelectorAll(`.${IMAGE_WRAPPER}`))) if (!w.querySelector("img")) w.remove();
  wrapLooseImages(root);
  for (const w of Array.from(root.querySelectorAll<HTMLElement>(`.${IMAGE_WRAPPER}`))) prepareImageWrapper(w);
  addTableHandles(root);
  cleanEditorContent(root);
  wrapMathSpans(root);
  const widgets: EditorWidget[] = [];
  let plotIndex = first.plot;
  for (const code of Array.from(root.querySelectorAll("code.language-plot"))) {
    const pre = code.parentElement;
    if (!pre || pre.nodeName.toLowerCase() !== "pre") continue;
    const config = code.textContent ?? "";
    const container = doc.createElement("div");
    container.className = PLOT_WRAPPER;
    container.setAttribute("contenteditable", "false");
    container.setAttribute("data-config", config);
    container.style.margin = "12px 0";
    pre.replaceWith(container);
    widgets.push({ id: `${noteId}-plot-${plotIndex++}`, type: "plot", config: config.trim(), container });
  }
  let mathIndex = first.math;
  for (const span of Array.from(root.querySelectorAll<HTMLElement>(`.${MATH_INLINE}, .${MATH_BLOCK}`))) {
    span.textContent = "";
    widgets.push({
      id: `${noteId}-math-${mathIndex++}`,
      type: "math",
      config: span.getAttribute("data-math") ?? "",
      isBlock: span.classList.contains(MATH_BLOCK),
      container: span,
    });
  }
  return widgets;
}

// Takes `cls` off `el`, and the class attribute with it once it is empty.
export function dropClass(el: Element, cls: string): void {
  el.classList.remove(cls);
  if (el.classList.length === 0) el.removeAttribute("class");
}

// Removes from a live or detached tree everything the stored form does not
// keep: handles, highlights, state classes, the drop indicator; turns plot
// containers and math spans back into their text forms.
export function toStoredForm(container: ParentNode): void {
  const doc = docOf(container as Node);
  for (const el of Array.from(container.querySelectorAll(`.${IMAGE_HANDLE}, .${TABLE_HANDLE}, .${DROP_INDICATOR}`))) el.remove();
  for (const mark of Array.from(container.querySelectorAll(`mark.${SELECTION_HIGHLIGHT}`))) mark.replaceWith(...Array.from(mark.childNodes));
  // What an AI edit or insertion is typing has no place in the note yet.
  for (const el of Array.from(container.querySelectorAll(`.${AI_STREAMING}, #ai-edit-marker, #ai-insert-marker`))) el.remove();
  for (const cls of AI_CLASSES) {
    for (const el of Array.from(container.querySelectorAll(`.${cls}`))) {
      el.classList.remove(cls);
      if (el.classList.length > 0) continue;
      el.removeAttribute("class");
      if (el.nodeName.toLowerCase() === "span" && el.attributes.length === 0) el.replaceWith(...Array.from(el.childNodes));
    }
  }
  for (const cls of STATE_CLASSES) {
    for (const el of Array.from(container.querySelectorAll(`.${cls}`))) dropClass(el, cls);
  }
  for (const plot of Array.from(container.querySelectorAll(`.${PLOT_WRAPPER}`))) {
    const pre = doc.createElement("pre");
    const code = doc.createElement("code");
    code.className = "language-plot";
    code.textContent = plot.getAttribute("data-config") ?? "";
    pre.append(code);
    plot.replaceWith(pre);
  }
  for (const span of Array.from(container.querySelectorAll(`.${MATH_INLINE}, .${MATH_BLOCK}`))) {
    if (!(container as Node).contains(span)) continue;
    const formula = span.getAttribute("data-math") ?? "";
    const block = span.classList.contains(MATH_BLOCK);
    span.replaceWith(doc.createTextNode(block ? `$$${formula}$$` : `$${formula}$`));
  }
}

// Math spans and plot containers are rebuilt by the stored form from their
// data attributes alone, so what KaTeX and the plots rendered into them is
// never needed there.
export function isWidgetContainer(el: Element): boolean {
  const cl = el.classList;
  return cl.contains(PLOT_WRAPPER) || cl.contains(MATH_INLINE) || cl.contains(MATH_BLOCK);
}

function copyWithoutRenderings(node: Node): Node {
  const copy = node.cloneNode(false);
  if (node.nodeType === 1 && isWidgetContainer(node as Element)) return copy;
  for (let child = node.firstChild; child; child = child.nextSibling) copy.appendChild(copyWithoutRenderings(child));
  return copy;
}

// The live editor's HTML with the widgets' renderings left out: it stores
// exactly as the editor's innerHTML does, at a fraction of the size (the
// rendered formulas and plots are most of a large note's markup).
export function editorHtml(editor: Element): string {
  const holder = editor.cloneNode(false) as Element;
  for (let child = editor.firstChild; child; child = child.nextSibling) holder.appendChild(copyWithoutRenderings(child));
  return holder.innerHTML;
}

// Stored text from an editor HTML text. The HTML is parsed in an inert
// template, so nothing in it loads or runs.
export function serializeNoteHtml(html: string, doc: Document = document): string {
  return storedForm(html, doc, true);
}

// Top-level elements whose HTML parses differently alone than among the
// others (table parts outside a table, a second form, document parts): a
// note holding one is stored from its whole HTML at once.
const CONTEXTUAL = /^(caption|col|colgroup|tbody|tfoot|thead|tr|td|th|form|template|html|head|body|frame|frameset)$/i;

// Whether the stored text of `editor` is the stored forms of its top-level
// nodes (`storedNodeForm`) one after the other: the HTML of a tree parses
// node by node alike, except for the cases above and loose text at the very
// start (which goes into a paragraph of its own).
export function storesNodeByNode(editor: Element): boolean {
  const first = editor.firstChild;
  if (first && first.nodeType === 3 && (first as Text).data !== "") return false;
  for (let child = editor.firstElementChild; child; child = child.nextElementSibling) if (CONTEXTUAL.test(child.nodeName)) return false;
  return true;
}

// The stored form of one top-level node of the editor, as it stands within
// the stored text of the whole note.
export function storedNodeForm(node: Node): string {
  const doc = docOf(node);
  const holder = doc.createElement("div");
  holder.appendChild(copyWithoutRenderings(node));
  return storedForm(holder.innerHTML, doc, false);
}

function storedForm(html: string, doc: Document, leadingTextInParagraph: boolean): string {
  const template = doc.createElement("template");
  template.innerHTML = html;
  const content = template.content;
  toStoredForm(content);
  const holder = doc.createElement("div");
  holder.append(content);
  // Text typed straight into an empty editor would be stored without a tag
  // and read back as Markdown; keep it in a paragraph.
  const first = holder.firstChild;
  if (leadingTextInParagraph && first && first.nodeType === 3 && (first as Text).data !== "") {
    const p = doc.createElement("p");
    holder.insertBefore(p, first);
    while (p.nextSibling && isInlineNode(p.nextSibling)) p.append(p.nextSibling);
  }
  return holder.innerHTML;
}
