// The highlight of a selection in content React renders (answers, preview
// cards): painted with the CSS Custom Highlight API over a copy of the range,
// so no node of the answer is touched. Where the API is missing, boxes laid
// over the range's rectangles stand in, outside the rendered content.

import { SELECTION_HIGHLIGHT } from "./markHighlight";

// The name the stylesheet paints, the same as the note's marks' class.
export const HIGHLIGHT_NAME = SELECTION_HIGHLIGHT;
const OVERLAY_CLASS = "ai-sel-highlight-overlay";

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): boolean;
  get(name: string): unknown;
}

function registry(): { highlights: HighlightRegistry; make: (...ranges: Range[]) => unknown } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Ctor = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  if (!css?.highlights || typeof Ctor !== "function") return null;
  return { highlights: css.highlights, make: (...ranges) => new Ctor(...ranges) };
}

export const customHighlightsSupported = () => registry() !== null;

// The one highlight shown at a time.
let shown: RangeHighlight | null = null;

export class RangeHighlight {
  private overlay: HTMLElement[] = [];
  private removed = false;

  private constructor(readonly range: Range) {}

  // Shows the highlight for a copy of `range`, replacing any other.
  static show(range: Range): RangeHighlight {
    shown?.remove();
    const h = new RangeHighlight(range.cloneRange());
    const reg = registry();
    if (reg) reg.highlights.set(HIGHLIGHT_NAME, reg.make(h.range));
    else h.drawOverlay();
    shown = h;
    return h;
  }

  private drawOverlay(): void {
    const doc = this.range.startContainer.ownerDocument;
    if (!doc?.body) return;
    for (const r of Array.from(this.range.getClientRects?.() ?? [])) {
      if (r.width === 0 && r.height === 0) continue;
      const box = doc.createElement("div");
      box.className = OVERLAY_CLASS;
      box.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;pointer-events:none;z-index:900;`;
      doc.body.append(box);
      this.overlay.push(box);
    }
  }

  get active(): boolean {
    return !this.removed;
  }

  text(): string {
    return this.range.toString();
  }

  rect(): DOMRect | null {
    const rects = Array.from(this.range.getClientRects?.() ?? []).filter((r) => r.width > 0 || r.height > 0);
    return rects[0] ?? null;
  }

  remove(): void {
    if (this.removed) return;
    this.removed = true;
    for (const box of this.overlay) box.remove();
    this.overlay = [];
    if (shown === this) {
      shown = null;
      registry()?.highlights.delete(HIGHLIGHT_NAME);
    }
  }
}

// Whatever answer highlight is up goes.
export function removeRangeHighlight(): void {
  shown?.remove();
}
