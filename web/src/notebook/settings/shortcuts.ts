// Shortcut texts: lower-case tokens joined by "+", the held modifiers first
// in the order ctrl, shift, alt, win, then exactly one key token.

export type ShortcutTarget = "capture" | "quickAsk" | "noteAssistant";

export const DEFAULT_SHORTCUTS: Record<ShortcutTarget, string> = {
  capture: "ctrl+shift+space",
  quickAsk: "ctrl+shift+a",
  noteAssistant: "ctrl+enter",
};

export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "OS"]);

// A modifier pressed on its own gives "".
export function shortcutFromKeyEvent(e: ShortcutKeyEvent): string {
  if (MODIFIER_KEYS.has(e.key)) return "";
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("ctrl");
  if (e.shiftKey) parts.push("shift");
  if (e.altKey) parts.push("alt");
  if (e.metaKey) parts.push("win");
  parts.push(e.key === " " ? "space" : e.key.toLowerCase());
  return parts.join("+");
}

const LABELS: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  cmd: "Win",
  command: "Win",
  win: "Win",
  meta: "Win",
  space: "Space",
  enter: "Enter",
};

export function formatShortcutLabel(shortcut: string): string {
  if (shortcut === "") return "";
  return shortcut
    .split("+")
    .map((part) => {
      const p = part.trim();
      return LABELS[p.toLowerCase()] ?? p.toUpperCase();
    })
    .join("+");
}

const FUNCTION_KEY = /^f([1-9]|1[0-9]|2[0-4])$/;

// A shortcut grabbed system-wide takes its chord from every program, so it
// must hold Ctrl, Alt or Win, or be a function key. Shift alone does not
// count: Shift+A is a capital A in every text field.
export function isAllowedGlobalShortcut(shortcut: string): boolean {
  const tokens = shortcut.split("+");
  const key = tokens[tokens.length - 1];
  const modifiers = tokens.slice(0, -1);
  if (FUNCTION_KEY.test(key)) return true;
  return modifiers.some((m) => m === "ctrl" || m === "alt" || m === "win");
}

export const GLOBAL_REFUSED = "System-wide shortcuts need Ctrl, Alt or Win, or a function key";
export const PLUS_REFUSED = "The + key can't be part of a shortcut";

export type RecordOutcome =
  | { kind: "ignore" } // a modifier on its own: recording goes on
  | { kind: "cancel" } // Escape: recording ends without a change
  | { kind: "refuse"; reason: string } // not usable for this target: recording goes on
  | { kind: "record"; shortcut: string };

export function recordKey(target: ShortcutTarget, e: ShortcutKeyEvent): RecordOutcome {
  if (e.key === "Escape" && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey) return { kind: "cancel" };
  const shortcut = shortcutFromKeyEvent(e);
  if (shortcut === "") return { kind: "ignore" };
  // "+" is the separator: a text ending in "++" names no key anyone can read back.
  if (e.key === "+") return { kind: "refuse", reason: PLUS_REFUSED };
  if (target !== "noteAssistant" && !isAllowedGlobalShortcut(shortcut)) return { kind: "refuse", reason: GLOBAL_REFUSED };
  return { kind: "record", shortcut };
}
