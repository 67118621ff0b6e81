// The editor's style sheet lets the browser skip the layout of top-level
// blocks far outside the view. The blocks that hold the selection's ends are
// always laid out: the browser would otherwise take a caret put into a
// skipped block (by a script, without scrolling it into view) for a place it
// cannot see, and typing there would land elsewhere. The rule lives in a
// style sheet of its own, so the note's elements carry nothing of it.
import { scrollParentOf, visibleBand } from "./lazyWidgets";
import { topNodeOf } from "./noteHtml";

// The rule that lays the blocks at the given places (0-based) out as usual.
export function laidOutRule(indices: readonly number[]): string {
  if (indices.length === 0) return "";
  return `${indices.map((i) => `.nc-ai > .md-body > :nth-child(${i + 1})`).join(", ")} { content-visibility: visible !important; }`;
}

export class CaretBlocks {
  private readonly sheet: HTMLStyleElement;
  private rule = "";

  constructor(private readonly editor: HTMLElement) {
    this.sheet = editor.ownerDocument.createElement("style");
    editor.ownerDocument.head.append(this.sheet);
    editor.ownerDocument.addEventListener("selectionchange", this.onSelection);
    // Before the browser applies an edit, the blocks it touches are laid out.
    editor.addEventListener("beforeinput", this.beforeEdit, true);
  }

  dispose(): void {
    this.editor.ownerDocument.removeEventListener("selectionchange", this.onSelection);
    this.editor.removeEventListener("beforeinput", this.beforeEdit, true);
    this.sheet.remove();
  }

  // WebKit takes a caret put into a skipped block for no caret at all (keys
  // typed then go nowhere) until it is put there again: once the block is
  // laid out, the caret is set anew. Only a caret off screen: a block on
  // screen is laid out anyway, and a selection being drawn with the mouse
  // is left alone.
  private onSelection = (): void => {
    if (!this.follow()) return;
    const sel = this.editor.ownerDocument.getSelection();
    if (!sel || sel.rangeCount === 0 || !sel.isCollapsed) return;
    const { anchorNode, anchorOffset } = sel;
    const block = anchorNode ? topNodeOf(anchorNode, this.editor) : null;
    if (!anchorNode || !(block instanceof Element)) return;
    const band = visibleBand(scrollParentOf(this.editor));
    const r = block.getBoundingClientRect();
    if (r.bottom >= band.top && r.top <= band.bottom) return;
    void this.editor.offsetHeight;
    try {
      sel.collapse(anchorNode, anchorOffset);
    } catch {
      // The node moved meanwhile: the caret stays as it is.
    }
  };

  private beforeEdit = (): void => {
    if (this.follow()) void this.editor.offsetHeight;
  };

  // Answers whether the rule changed.
  private follow(): boolean {
    const sel = this.editor.ownerDocument.getSelection();
    const at = new Set<number>();
    if (sel && sel.rangeCount > 0) {
      const children = this.editor.children;
      for (const n of [sel.anchorNode, sel.focusNode]) {
        const block = n ? topNodeOf(n, this.editor) : null;
        if (!(block instanceof Element)) continue;
        const i = Array.prototype.indexOf.call(children, block) as number;
        if (i >= 0) at.add(i);
      }
    }
    const rule = laidOutRule([...at].sort((a, b) => a - b));
    if (rule === this.rule) return false;
    this.rule = rule;
    this.sheet.textContent = rule;
    return true;
  }
}
