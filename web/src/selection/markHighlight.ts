// The highlight of a selection in the note editor (content this page edits
// itself, not React): `mark` elements around the selected text. A highlight
// keeps the marks it made and only ever touches those; nothing is looked up
// again by scanning the editor.

export const SELECTION_HIGHLIGHT = "ai-sel-highlight";

const WIDGET = "[contenteditable='false']";

function makeMark(doc: Document): HTMLElement {
  const mark = doc.createElement("mark");
  mark.className = SELECTION_HIGHLIGHT;
  return mark;
}

// A text node inside a widget (formula, plot, image wrapper) of `root`.
function inWidget(node: Node, root: Node): boolean {
  const widget = node.parentElement?.closest(WIDGET);
  return !!widget && widget !== root && root.contains(widget);
}

// The element lies wholly inside the range.
function wholeIn(range: Range, el: Element): boolean {
  const r = el.ownerDocument.createRange();
  r.selectNode(el);
  return range.compareBoundaryPoints(Range.START_TO_START, r) <= 0 && range.compareBoundaryPoints(Range.END_TO_END, r) >= 0;
}

export class MarkHighlight {
  private constructor(readonly marks: readonly HTMLElement[]) {}

  // Wraps the range in one mark; when it crosses element boundaries, every
  // text node of `root` that it touches gets its own mark around its
  // selected part (widget text and empty parts skipped).
  static wrap(range: Range, root: Node): MarkHighlight {
    const doc = root.ownerDocument ?? (root as Document);
    const common = range.commonAncestorContainer;
    if (!inWidget(common.nodeType === Node.TEXT_NODE ? common : common.firstChild ?? common, root)) {
      try {
        const mark = makeMark(doc);
        const probe = range.cloneContents();
        // One mark only when nothing of a widget is inside: a formula stays whole.
        if (!probe.querySelector?.(WIDGET)) {
          range.surroundContents(mark);
          return new MarkHighlight([mark]);
        }
      } catch {
        // crosses element boundaries: one mark per text node below
      }
    }
    // Text nodes the range touches, and widgets that lie wholly inside it
    // (a formula between two highlighted words is highlighted whole, its
    // rendering left alone).
    const pieces: Array<Text | HTMLElement> = [];
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
      acceptNode: (n) => {
        if (n.nodeType === Node.ELEMENT_NODE) {
          const el = n as HTMLElement;
          if (el.getAttribute("contenteditable") !== "false" || el === root) return NodeFilter.FILTER_SKIP;
          return wholeIn(range, el) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
        }
        return range.intersectsNode(n) && !inWidget(n, root) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      },
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) pieces.push(n as Text | HTMLElement);
    const marks: HTMLElement[] = [];
    for (const piece of pieces) {
      if (piece.nodeType === Node.ELEMENT_NODE) {
        const mark = makeMark(doc);
        piece.replaceWith(mark);
        mark.append(piece);
        marks.push(mark);
        continue;
      }
      const t = piece as Text;
      const start = t === range.startContainer ? range.startOffset : 0;
      const end = t === range.endContainer ? range.endOffset : t.length;
      if (end <= start) continue;
      let node = t;
      if (start > 0) node = node.splitText(start);
      if (end - start < node.length) node.splitText(end - start);
      const mark = makeMark(doc);
      node.replaceWith(mark);
      mark.append(node);
      marks.push(mark);
    }
    return new MarkHighlight(marks);
  }

  static none(): MarkHighlight {
    return new MarkHighlight([]);
  }

  get live(): HTMLElement[] {
    return this.marks.filter((m) => m.isConnected);
  }

  get isEmpty(): boolean {
    return this.live.length === 0;
  }

  text(): string {
    return this.live.map((m) => m.textContent ?? "").join("");
  }

  rect(): DOMRect | null {
    const first = this.live[0];
    return first ? first.getBoundingClientRect() : null;
  }

  // Unwraps this highlight's own marks, keeping their content where it is.
  remove(): void {
    for (const mark of this.marks) if (mark.isConnected) mark.replaceWith(...Array.from(mark.childNodes));
  }

  // Removes the marks and selects what they held, from the first node of the
  // first mark to the last node of the last one. Answers that range, or null
  // without marks.
  unwrapToRange(): Range | null {
    const marks = this.live;
    if (marks.length === 0) return null;
    const doc = marks[0].ownerDocument;
    const first = marks[0].firstChild;
    const last = marks[marks.length - 1].lastChild;
    this.remove();
    if (!first || !last || !first.isConnected || !last.isConnected) return null;
    const range = doc.createRange();
    if (first.nodeType === Node.TEXT_NODE) range.setStart(first, 0);
    else range.setStartBefore(first);
    if (last.nodeType === Node.TEXT_NODE) range.setEnd(last, (last as Text).length);
    else range.setEndAfter(last);
    return range;
  }

  // Runs `command` with the document selection over exactly the highlighted
  // content; the marks are gone afterwards. False without marks.
  runOnSelection(command: () => void): boolean {
    const doc = this.marks[0]?.ownerDocument;
    const range = this.unwrapToRange();
    if (!doc || !range) return false;
    const sel = doc.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
    command();
    return true;
  }
}

// Text characters of `root` before the point (node, offset), counted over its
// text nodes in document order.
export function textOffsetBefore(root: Node, node: Node, offset = 0): number {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let count = 0;
  const point = doc.createRange();
  try {
    point.setStart(node, offset);
  } catch {
    return 0;
  }
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text;
    if (t === node) return count + offset;
    // Text entirely before the point.
    if (point.comparePoint(t, t.length) > 0) break;
    count += t.length;
  }
  return count;
}
