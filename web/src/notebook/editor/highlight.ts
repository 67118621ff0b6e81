// The selection highlight: while the selection toolbar is up, the browser
// selection is replaced by mark elements around the selected text.
import { SELECTION_HIGHLIGHT } from "./noteHtml";

export const highlightsIn = (root: ParentNode) =>
  Array.from(root.querySelectorAll<HTMLElement>(`mark.${SELECTION_HIGHLIGHT}`));

export function clearSelectionHighlight(root: ParentNode): void {
  for (const mark of highlightsIn(root)) {
    const parent = mark.parentNode;
    mark.replaceWith(...Array.from(mark.childNodes));
    parent?.normalize();
  }
}

function makeMark(doc: Document): HTMLElement {
  const mark = doc.createElement("mark");
  mark.className = SELECTION_HIGHLIGHT;
  return mark;
}

// Wraps the range in one mark; when it crosses element boundaries, every
// text node from its start to its end (inside `root`) gets its own mark
// around its selected part.
export function highlightRange(range: Range, root: Node): HTMLElement[] {
  const doc = root.ownerDocument ?? (root as Document);
  try {
    const mark = makeMark(doc);
    range.surroundContents(mark);
    return [mark];
  } catch {
    // crosses element boundaries: one mark per text node
  }
  const texts: Text[] = [];
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (range.intersectsNode(n)) texts.push(n as Text);
  const marks: HTMLElement[] = [];
  for (const t of texts) {
    const start = t === range.startContainer ? range.startOffset : 0;
    const end = t === range.endContainer ? range.endOffset : t.length;
    if (end <= start) continue;
    let node = t;
    if (start > 0) node = node.splitText(start);
    if (end - start < node.length) node.splitText(end - start);
    // Text inside a widget (math, plot, image) stays as it is.
    const widget = node.parentElement?.closest("[contenteditable='false']");
    if (widget && root.contains(widget)) continue;
    const mark = makeMark(doc);
    node.replaceWith(mark);
    mark.append(node);
    marks.push(mark);
  }
  return marks;
}

// Text characters before the first highlight inside `root`.
export function textOffsetBefore(root: Node, first: Node): number {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let count = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (first.contains(n)) break;
    count += (n as Text).length;
  }
  return count;
}

// Puts zero-width spaces around the highlights, removes them and selects
// what lay between; `run` then works on a plain selection. Answers false
// without highlights.
export function withSelectionBetweenHighlights(root: HTMLElement, run: () => void): boolean {
  const marks = highlightsIn(root);
  if (marks.length === 0) return false;
  const doc = root.ownerDocument;
  const before = doc.createTextNode("\u200b");
  const after = doc.createTextNode("\u200b");
  marks[0].before(before);
  marks[marks.length - 1].after(after);
  clearSelectionHighlight(root);
  // normalize() may have merged the spaces into neighbouring text; find them.
  const range = doc.createRange();
  const locate = (which: "first" | "last"): { node: Text; offset: number } | null => {
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let found: { node: Text; offset: number } | null = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n as Text;
      const i = which === "first" ? t.data.indexOf("\u200b") : t.data.lastIndexOf("\u200b");
      if (i >= 0) {
        found = { node: t, offset: i };
        if (which === "first") break;
      }
    }
    return found;
  };
  const a = locate("first");
  const b = locate("last");
  const sel = doc.getSelection();
  if (a && b) {
    range.setStart(a.node, a.offset + 1);
    range.setEnd(b.node, b.offset);
    sel?.removeAllRanges();
    sel?.addRange(range);
  }
  try {
    run();
  } finally {
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const zw: Text[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n as Text).data.includes("\u200b")) zw.push(n as Text);
    for (const t of zw) {
      t.data = t.data.replace(/\u200b/g, "");
      if (t.data === "") t.remove();
    }
  }
  return true;
}
