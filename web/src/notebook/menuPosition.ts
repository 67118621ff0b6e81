// Where a drop-down menu goes: under its button with the right edges lined
// up, above the button when there is no room below, and always inside the
// window.

export interface MenuPosition {
  top: number;
  left: number;
}

interface Box {
  top: number;
  bottom: number;
  right: number;
}

export const MENU_GAP_PX = 4;
export const WINDOW_MARGIN_PX = 8;

export function menuPosition(button: Box, menu: { width: number; height: number }, win: { width: number; height: number }): MenuPosition {
  const maxLeft = win.width - WINDOW_MARGIN_PX - menu.width;
  const left = Math.max(WINDOW_MARGIN_PX, Math.min(button.right - menu.width, maxLeft));
  const below = button.bottom + MENU_GAP_PX;
  const above = button.top - MENU_GAP_PX - menu.height;
  let top = below;
  if (below + menu.height > win.height - WINDOW_MARGIN_PX) {
    // Above when it fits there; else as low as the window allows.
    top = above >= WINDOW_MARGIN_PX ? above : Math.max(WINDOW_MARGIN_PX, win.height - WINDOW_MARGIN_PX - menu.height);
  }
  return { top, left };
}
