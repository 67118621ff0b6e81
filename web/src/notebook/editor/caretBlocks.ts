// The editor's style sheet lets the browser skip the layout of top-level
// blocks far outside the view. The blocks that hold the selection's ends are
// always laid out: the browser would otherwise take a caret put into a
// skipped block (by a script, without scrolling it into view) for a place it
// cannot see, and typing there would land elsewhere. The one exception is a
// caret in the block the user has just clicked into, while that block stays
// in view: it is laid out already.
//
// Those blocks carry a state class (never stored) that the style sheet
// leaves out of skipping. A class on one block restyles that block; a change
// of a style sheet would restyle the whole note, which WebKitGTK takes some
// 300 ms over in a long note with its formulas drawn.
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
  // The block the user last pressed the mouse in. The press found its place
  // on screen, so it is laid out: a caret in it needs no mark while it stays
  // in view, and a click from one paragraph into another restyles neither.
  // It loses that once it leaves the view.
  private pressed: Element | null = null;
  private readonly leaving: IntersectionObserver | null =
    typeof IntersectionObserver === "undefined" ? null : new IntersectionObserver((e) => this.onLeave(e));

  // `quietly` runs a change of the blocks' classes so that it does not count
  // as a change of the note.
  constructor(
    private readonly editor: HTMLElement,
    private readonly quietly: (change: () => void) => void,
  ) {
    editor.ownerDocument.addEventListener("selectionchange", this.onSelection);
    // Before the browser applies an edit, the blocks it touches are laid out.
    editor.addEventListener("beforeinput", this.beforeEdit, true);
    editor.addEventListener("mousedown", this.onPress, true);
  }

  dispose(): void {
    this.editor.ownerDocument.removeEventListener("selectionchange", this.onSelection);
    this.editor.removeEventListener("beforeinput", this.beforeEdit, true);
    this.editor.removeEventListener("mousedown", this.onPress, true);
    this.leaving?.disconnect();
    this.pressed = null;
    this.mark([]);
  }

  // Only the user's own press counts: a script's event is not placed by
  // what is painted.
  private onPress = (e: MouseEvent): void => {
    if (!e.isTrusted || e.button !== 0 || !this.leaving || !(e.target instanceof Node)) return;
    const block = topNodeOf(e.target, this.editor);
    if (!(block instanceof Element) || block === this.pressed) return;
    this.leaving.disconnect();
    this.pressed = block;
    this.leaving.observe(block);
  };

  private onLeave(entries: IntersectionObserverEntry[]): void {
    // Only the pressed block is observed.
    if (entries.every((e) => e.isIntersecting)) return;
    this.leaving?.disconnect();
    this.pressed = null;
    this.follow();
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

  // Marks the blocks of the selection's ends; answers whether a block that
  // was not marked is now.
  private follow(): boolean {
    const sel = this.editor.ownerDocument.getSelection();
    const at: Element[] = [];
    if (sel && sel.rangeCount > 0) {
      for (const n of [sel.anchorNode, sel.focusNode]) {
        const block = n ? topNodeOf(n, this.editor) : null;
        if (block instanceof Element && !at.includes(block)) at.push(block);
      }
    }
    const pressedCaret = sel?.isCollapsed && at.length === 1 && at[0] === this.pressed;
    return this.mark(pressedCaret ? [] : at);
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
