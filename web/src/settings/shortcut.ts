export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// Whether a key event is the shortcut written as lower-case tokens joined by
// "+" ("ctrl+enter"). Modifiers the text does not name must be up.
export function matchesShortcut(event: ShortcutKeyEvent, shortcut: string): boolean {
  if (!shortcut) return false;
  let ctrl = false;
  let shift = false;
  let alt = false;
  let meta = false;
  let key = "";
  for (const raw of shortcut.toLowerCase().split("+")) {
    const part = raw.trim();
    if (part === "ctrl" || part === "control") ctrl = true;
    else if (part === "shift") shift = true;
    else if (part === "alt") alt = true;
    else if (part === "cmd" || part === "command" || part === "win" || part === "meta") meta = true;
    else key = part;
  }
  if (event.ctrlKey !== ctrl || event.shiftKey !== shift || event.altKey !== alt || event.metaKey !== meta) return false;
  const pressed = event.key === " " ? "space" : event.key.toLowerCase();
  return pressed === key;
}
