// Where the insert menu opens and what it inserts before, with the text
// above and below that place.
import { IMAGE_WRAPPER } from "./noteHtml";

export interface InsertAnchor {
  left: number;
  top?: number;
  bottom?: number;
  // The block before which content goes; null: the end of `parent`.
  reference: Node | null;
  parent: HTMLElement;
  above: string;
  below: string;
}

const TEXT_LIMIT = 1500;
const TEXT_BLOCKS = "p, div, h1, h2, h3, h4, h5, h6, li, blockquote, td, th, pre";

const blockText = (children: Element[]) =>
  children
    .map((c) => `${(c.textContent ?? "").trim()}\n\n`)
    .join("")
    .trim();

export const textAbove = (children: Element[]) => blockText(children).slice(-TEXT_LIMIT);
export const textBelow = (children: Element[]) => blockText(children).slice(0, TEXT_LIMIT);

// Vertical placement for a point: below it with 200 px to spare, else above
// it, else at the bottom of the window.
export function verticalPlace(belowPoint: number, abovePoint: number, winH: number, gap: number): { top?: number; bottom?: number } {
  if (winH - belowPoint >= 200) return { top: belowPoint + gap };
  if (abovePoint >= 200) return { bottom: winH - abovePoint + gap };
  return { bottom: 24 };
}

// A click that lands on the text of a block clears the click anchor (null);
// any other click records one.
export function clickAnchor(editor: HTMLElement, target: Element, x: number, y: number): InsertAnchor | null {
  const block = target.closest(TEXT_BLOCKS);
  if (block && block !== editor && editor.contains(block) && (block.textContent ?? "").trim() !== "") {
    const range = editor.ownerDocument.createRange();
    range.selectNodeContents(block);
    for (const r of Array.from(range.getClientRects())) {
      if (x >= r.left - 2 && x <= r.right + 2 && y >= r.top - 2 && y <= r.bottom + 2) return null;
    }
  }
  const children = Array.from(editor.children);
  let index = children.findIndex((c) => {
    const r = c.getBoundingClientRect();
    return r.top > y || (y >= r.top && y < r.top + r.height / 2);
  });
  if (index < 0) index = children.length;
  const box = editor.getBoundingClientRect();
  const winW = window.innerWidth;
  const winH = window.innerHeight;
  return {
    left: Math.min(box.left + 24, winW - 350),
    ...verticalPlace(y, y, winH, 8),
    reference: children[index] ?? null,
    parent: editor,
    above: textAbove(children.slice(0, index)),
    below: textBelow(children.slice(index)),
  };
}

// The anchor with the text above and below its place taken anew.
export function withTexts(anchor: InsertAnchor): InsertAnchor {
  const children = Array.from(anchor.parent.children);
  const at = anchor.reference ? children.indexOf(anchor.reference as Element) : -1;
  const index = at < 0 ? children.length : at;
  return { ...anchor, above: textAbove(children.slice(0, index)), below: textBelow(children.slice(index)) };
}

export function imageAnchor(wrapper: HTMLElement): InsertAnchor {
  const r = wrapper.getBoundingClientRect();
  const winW = window.innerWidth;
  const winH = window.innerHeight;
  return {
    left: Math.max(24, Math.min(r.left, winW - 350)),
    ...verticalPlace(r.bottom, r.top, winH, 12),
    reference: wrapper.nextSibling,
    parent: wrapper.parentElement as HTMLElement,
    above: "",
    below: "",
  };
}

export function endAnchor(editor: HTMLElement): InsertAnchor {
  const children = Array.from(editor.children);
  const box = editor.getBoundingClientRect();
  const last = children[children.length - 1];
  const point = last ? last.getBoundingClientRect().bottom + 8 : box.top + 32;
  const winH = window.innerHeight;
  let place: { top?: number; bottom?: number };
  if (winH - point >= 200) place = { top: point };
  else if (point >= 200) place = { bottom: winH - point + 8 };
  else place = { bottom: 24 };
  return {
    left: Math.min(box.left + 24, window.innerWidth - 350),
    ...place,
    reference: null,
    parent: editor,
    above: textAbove(children),
    below: "",
  };
}

export const selectedImageWrappers = (editor: HTMLElement) =>
  Array.from(editor.querySelectorAll<HTMLElement>(`.${IMAGE_WRAPPER}.is-selected`));

// Inserts nodes before the reference when it is a child of the editor, else
// at the end of the editor.
export function insertAtAnchor(editor: HTMLElement, anchor: InsertAnchor, nodes: Node[]): void {
  const ref = anchor.reference;
  if (ref && ref.parentNode === editor) for (const n of nodes) editor.insertBefore(n, ref);
  else editor.append(...nodes);
}
