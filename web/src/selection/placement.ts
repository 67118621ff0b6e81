// Where the selection toolbar and its answer panel open for a rectangle:
// below it when `room` pixels remain there, else above it, else pinned near
// the bottom of the window; the left edge kept inside the window.

export interface Anchor {
  left: number;
  top?: number;
  bottom?: number;
}

export interface PlacementRule {
  // Pixels that must remain below (or above) the rectangle.
  room: number;
  // The left edge stays at least this far from the window's right edge.
  rightMargin: number;
}

// The note and the notebook's answers; the popup is smaller.
export const NOTEBOOK_PLACEMENT: PlacementRule = { room: 200, rightMargin: 320 };
export const POPUP_PLACEMENT: PlacementRule = { room: 120, rightMargin: 280 };

export function anchorFor(
  rect: { left: number; top: number; bottom: number },
  winW: number,
  winH: number,
  rule: PlacementRule = NOTEBOOK_PLACEMENT,
): Anchor {
  const left = Math.max(10, Math.min(rect.left, winW - rule.rightMargin));
  if (winH - rect.bottom >= rule.room) return { left, top: rect.bottom + 8 };
  if (rect.top >= rule.room) return { left, bottom: winH - rect.top + 8 };
  return { left, bottom: 24 };
}

// Height left between the anchor and the window edge, less `margin`.
export function roomBelowAnchor(anchor: Anchor, winH: number, margin: number): number {
  return anchor.top !== undefined ? winH - anchor.top - margin : winH - (anchor.bottom ?? 0) - margin;
}
