import { describe, expect, it } from "vitest";
import {
  formatShortcutLabel,
  GLOBAL_REFUSED,
  isAllowedGlobalShortcut,
  PLUS_REFUSED,
  recordKey,
  shortcutFromKeyEvent,
  type ShortcutKeyEvent,
} from "./shortcuts";

function ev(key: string, mods: string = ""): ShortcutKeyEvent {
  return {
    key,
    ctrlKey: mods.includes("c"),
    shiftKey: mods.includes("s"),
    altKey: mods.includes("a"),
    metaKey: mods.includes("m"),
  };
}

describe("shortcutFromKeyEvent", () => {
  it.each([
    [ev(" ", "cs"), "ctrl+shift+space"],
    [ev("A", "cs"), "ctrl+shift+a"],
    [ev("Enter", "c"), "ctrl+enter"],
    [ev("!", "cs"), "ctrl+shift+!"],
    [ev("+", "cs"), "ctrl+shift++"],
    [ev("a"), "a"],
    [ev("Escape"), "escape"],
    [ev("F5"), "f5"],
    [ev("ArrowUp", "ma"), "alt+win+arrowup"],
    [ev("x", "msac"), "ctrl+shift+alt+win+x"],
    [ev("Shift", "s"), ""],
    [ev("Control", "c"), ""],
    [ev("Alt", "a"), ""],
    [ev("Meta", "m"), ""],
    [ev("OS"), ""],
  ])("%o gives %j", (e, text) => {
    expect(shortcutFromKeyEvent(e)).toBe(text);
  });
});

describe("formatShortcutLabel", () => {
  it.each([
    ["", ""],
    ["ctrl+shift+space", "Ctrl+Shift+Space"],
    ["ctrl+enter", "Ctrl+Enter"],
    ["control+ cmd +a", "Ctrl+Win+A"],
    ["meta+command+win", "Win+Win+Win"],
    ["escape", "ESCAPE"],
    ["f5", "F5"],
    ["ctrl+shift+!", "Ctrl+Shift+!"],
    ["ctrl+shift++", "Ctrl+Shift++"],
  ])("%j shows as %j", (text, label) => {
    expect(formatShortcutLabel(text)).toBe(label);
  });
});

describe("isAllowedGlobalShortcut", () => {
  it.each([
    ["ctrl+shift+space", true],
    ["alt+a", true],
    ["win+x", true],
    ["f5", true],
    ["shift+f12", true],
    ["f24", true],
    ["a", false],
    ["shift+a", false],
    ["space", false],
    ["escape", false],
    ["f25", false],
    ["f0", false],
  ])("%j: %s", (text, allowed) => {
    expect(isAllowedGlobalShortcut(text)).toBe(allowed);
  });
});

describe("recordKey", () => {
  it.each([
    ["capture", ev("Shift", "s"), { kind: "ignore" }],
    ["capture", ev("Escape"), { kind: "cancel" }],
    ["noteAssistant", ev("Escape"), { kind: "cancel" }],
    ["capture", ev("Escape", "cs"), { kind: "record", shortcut: "ctrl+shift+escape" }],
    ["capture", ev("a"), { kind: "refuse", reason: GLOBAL_REFUSED }],
    ["quickAsk", ev("A", "s"), { kind: "refuse", reason: GLOBAL_REFUSED }],
    ["noteAssistant", ev("a"), { kind: "record", shortcut: "a" }],
    ["capture", ev("+", "cs"), { kind: "refuse", reason: PLUS_REFUSED }],
    ["noteAssistant", ev("+", "c"), { kind: "refuse", reason: PLUS_REFUSED }],
    ["capture", ev("!", "cs"), { kind: "record", shortcut: "ctrl+shift+!" }],
    ["quickAsk", ev("F9"), { kind: "record", shortcut: "f9" }],
    ["capture", ev(" ", "cs"), { kind: "record", shortcut: "ctrl+shift+space" }],
  ] as const)("%s %o: %o", (target, e, outcome) => {
    expect(recordKey(target, e)).toEqual(outcome);
  });
});
