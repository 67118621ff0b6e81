export interface OverlaySelection {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function spanRect(a: { x: number; y: number }, b: { x: number; y: number }): OverlaySelection {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
}

export const MIN_CAPTURE_SIZE = 10;

// CSS pixels of the overlay page to physical pixels of its monitor, each value
// rounded on its own (halves upwards).
export function toPhysical(sel: OverlaySelection, devicePixelRatio: number | undefined) {
  const r = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return {
    x: Math.round(sel.x * r),
    y: Math.round(sel.y * r),
    width: Math.round(sel.w * r),
    height: Math.round(sel.h * r),
  };
}
