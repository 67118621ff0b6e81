// Moving a selection dragged within the note. The dragged nodes themselves
// move (widgets inside them stay rendered); nothing is copied or re-parsed.

const BLOCK = /^(p|div|h[1-6]|ul|ol|li|pre|blockquote|table|hr)$/i;

const isBlock = (n: Node) => n.nodeType === 1 && BLOCK.test(n.nodeName);
const INLINE = /^(b|i|u|s|em|strong|span|a|font|code|sub|sup|strike|mark)$/i;

// A dragged word that is the whole of a bold (or other inline) element takes
// the element along, as the browser's own move would.
function widenToInline(editor: Node, range: Range): void {
  for (;;) {
    const c = range.commonAncestorContainer;
    const el = c.nodeType === 1 ? c : c.parentNode;
    if (!el || el === editor || el.nodeType !== 1 || !INLINE.test(el.nodeName)) return;
    if (range.toString() !== el.textContent) return;
    range.selectNode(el);
  }
}

// The editor's top-level child that holds `node`.
function topLevelOf(editor: Node, node: Node): Node | null {
  let n: Node | null = node;
  while (n && n.parentNode !== editor) n = n.parentNode;
  return n;
}

// Moves the content of `source` to the point `at` inside `editor`. Answers the
// moved range, or null when the point lies in (or at an edge of) the source,
// or outside the editor, and nothing moved.
export function moveRangeTo(editor: HTMLElement, source: Range, at: Range): Range | null {
  const doc = editor.ownerDocument;
  if (!editor.contains(source.commonAncestorContainer) || !editor.contains(at.startContainer)) return null;
  if (source.collapsed || source.comparePoint(at.startContainer, at.startOffset) === 0) return null;
  // A node of our own marks the drop point while the source is taken out.
  const spot = doc.createTextNode("");
  const point = at.cloneRange();
  point.collapse(true);
  point.insertNode(spot);
  widenToInline(editor, source);
  const moved = source.extractContents();
  const first = moved.firstChild;
  const last = moved.lastChild;
  if (!first || !last) {
    spot.remove();
    return null;
  }
  if (Array.from(moved.childNodes).some(isBlock)) {
    // Whole or partial blocks go beside the block of the drop point, not into it.
    const top = topLevelOf(editor, spot);
    const atStart = top !== null && top !== spot && rangeBefore(doc, top, spot).toString().trim() === "";
    if (top && top !== spot) editor.insertBefore(moved, atStart ? top : top.nextSibling);
    else spot.parentNode!.insertBefore(moved, spot);
  } else {
    spot.parentNode!.insertBefore(moved, spot);
  }
  spot.remove();
  const r = doc.createRange();
  r.setStartBefore(first);
  r.setEndAfter(last);
  return r;
}

function rangeBefore(doc: Document, block: Node, spot: Node): Range {
  const r = doc.createRange();
  r.setStart(block, 0);
  r.setEndBefore(spot);
  return r;
}
