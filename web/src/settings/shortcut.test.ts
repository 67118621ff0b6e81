import { describe, expect, it } from "vitest";
import { matchesShortcut, type ShortcutKeyEvent } from "./shortcut";

const ev = (key: string, mods: Partial<Omit<ShortcutKeyEvent, "key">> = {}): ShortcutKeyEvent => ({
  key,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("matchesShortcut", () => {
  it.each<[string, ShortcutKeyEvent, boolean]>([
    ["ctrl+enter", ev("Enter", { ctrlKey: true }), true],
    ["ctrl+enter", ev("Enter", { ctrlKey: true, shiftKey: true }), false],
    ["ctrl+enter", ev("Enter"), false],
    ["ctrl+space", ev(" ", { ctrlKey: true }), true],
    ["Ctrl + Shift + K", ev("K", { ctrlKey: true, shiftKey: true }), true],
    ["control+k", ev("k", { ctrlKey: true }), true],
    ["alt+f4", ev("F4", { altKey: true }), true],
    ["alt+f4", ev("F4", { altKey: true, metaKey: true }), false],
    ["win+e", ev("e", { metaKey: true }), true],
    ["cmd+e", ev("e", { metaKey: true }), true],
    ["meta+e", ev("e", { metaKey: true }), true],
    ["command+e", ev("e", { ctrlKey: true }), false],
    ["ctrl+a+b", ev("b", { ctrlKey: true }), true],
    ["ctrl+a+b", ev("a", { ctrlKey: true }), false],
    ["", ev("Enter"), false],
    ["ctrl", ev("Control", { ctrlKey: true }), false],
  ])("%j against %j is %s", (shortcut, event, expected) => {
    expect(matchesShortcut(event, shortcut)).toBe(expected);
  });
});
