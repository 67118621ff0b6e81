// The editor's style sheet lets the browser skip the layout of top-level
// blocks far outside the view. A caret put into a skipped block (by a
// script, without scrolling it into view) is taken by WebKit for a place it
// cannot see, and typing there would land elsewhere. So these blocks are
// laid out for as long as they hold the selection: the block of a caret put
// there while it was off screen, and the blocks of both ends of a selection
// that is not collapsed. A caret put into a block on screen needs none of
// it: the block is laid out then, and the browser keeps laying out the block
// that holds the caret once it is scrolled away.
//
// Those blocks carry a state class (never stored) that the style sheet
// leaves out of skipping. A class on one block restyles that block; a change
// of a style sheet would restyle the whole note, which WebKitGTK takes some
// 300 ms over in a long note with its formulas drawn. Even the class costs
// WebKitGTK a layout and a slower frame (some 5 ms each in a long note),
// which is why a caret moved into another paragraph in view leaves the
// classes alone.
import { scrollParentOf, visibleBand } from "./lazyWidgets";
import { CARET_BLOCK_CLASS, LAID_OUT_CLASS, dropClass, topNodeOf } from "./noteHtml";

// Has the browser lay `blocks` out for real, not at the height it guesses
// for a block it has not laid out yet, until the next frame is painted; the
// ones on screen then stay laid out on their own. (WebKitGTK lays the first
// frame of a freshly loaded note out with the blocks it will find on screen
// still at their guess, and lays them out for real only for the frame after.)
// An intersection observer's first report comes once that frame is done.
// `quietly` as below.
export function layOutUntilPainted(blocks: readonly Element[], quietly: (change: () => void) => void): void {
  if (blocks.length === 0 || typeof IntersectionObserver === "undefined") return;
  quietly(() => {
    for (const b of blocks) b.classList.add(LAID_OUT_CLASS);
  });
  const painted = new IntersectionObserver(() => {
    painted.disconnect();
    quietly(() => {
      for (const b of blocks) dropClass(b, LAID_OUT_CLASS);
    });
  });
  for (const b of blocks) painted.observe(b);
}

export class CaretBlocks {
  // The blocks this has marked, by reference.
  private marked: Element[] = [];

  // `quietly` runs a change of the blocks' classes so that it does not count
  // as a change of the note.
  constructor(
    private readonly editor: HTMLElement,
    private readonly quietly: (change: () => void) => void,
  ) {
    editor.ownerDocument.addEventListener("selectionchange", this.onSelection);
    // Before the browser applies an edit, the blocks it touches are laid out.
    editor.addEventListener("beforeinput", this.beforeEdit, true);
  }

  dispose(): void {
    this.editor.ownerDocument.removeEventListener("selectionchange", this.onSelection);
    this.editor.removeEventListener("beforeinput", this.beforeEdit, true);
    this.mark([]);
  }

  // WebKit takes a caret put into a skipped block for no caret at all (keys
  // typed then go nowhere) until it is put there again: once the block is
  // laid out, the caret is set anew (only a caret off screen is marked). A
  // selection being drawn with the mouse is left alone.
  private onSelection = (): void => {
    if (!this.follow()) return;
    const sel = this.editor.ownerDocument.getSelection();
    if (!sel || sel.rangeCount === 0 || !sel.isCollapsed) return;
    const { anchorNode, anchorOffset } = sel;
    if (!anchorNode) return;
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

  // Marks the blocks that must be laid out for the selection (see the top);
  // answers whether a block that was not marked is now.
  private follow(): boolean {
    const sel = this.editor.ownerDocument.getSelection();
    const at: Element[] = [];
    if (sel && sel.rangeCount > 0) {
      const blocks: Element[] = [];
      for (const n of [sel.anchorNode, sel.focusNode]) {
        const block = n ? topNodeOf(n, this.editor) : null;
        if (block instanceof Element && !blocks.includes(block)) blocks.push(block);
      }
      const kept = (b: Element) => this.marked.includes(b) && b.classList.contains(CARET_BLOCK_CLASS);
      for (const b of blocks) if (!sel.isCollapsed || kept(b) || this.offScreen(b)) at.push(b);
    }
    return this.mark(at);
  }

  // Outside the part of the note in view. Asked when the caret has moved, as
  // a click or a key leaves the layout up to date, so it costs next to
  // nothing.
  private offScreen(block: Element): boolean {
    const band = visibleBand(scrollParentOf(this.editor));
    const r = block.getBoundingClientRect();
    return r.bottom < band.top || r.top > band.bottom;
  }

  private mark(blocks: Element[]): boolean {
    const gone = this.marked.filter((b) => !blocks.includes(b));
    const fresh = blocks.filter((b) => !this.marked.includes(b) || !b.classList.contains(CARET_BLOCK_CLASS));
    if (gone.length === 0 && fresh.length === 0) return false;
    this.quietly(() => {
      for (const b of gone) dropClass(b, CARET_BLOCK_CLASS);
      for (const b of fresh) b.classList.add(CARET_BLOCK_CLASS);
    });
    this.marked = blocks;
    return fresh.length > 0;
  }
}
