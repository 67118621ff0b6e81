import { describe, expect, it } from "vitest";
import { renameResult } from "./InlineRename";
import { undoAllowed } from "./NotebookToast";
import { moveCopyTargetSubject } from "./notes/MoveCopyDialog";

describe("renameResult", () => {
  it.each([
    ["a new title, trimmed", "  Plan B ", "Plan", "Plan B"],
    ["the same title stores nothing", "Plan", "Plan", null],
    ["the same title with spaces stores nothing", " Plan ", "Plan", null],
    ["an empty text stores nothing", "", "Plan", null],
    ["spaces store nothing", "   ", "Plan", null],
    ["the placeholder of an untitled note stores nothing", "Untitled Note", "Untitled Note", null],
  ])("%s", (_name, text, current, expected) => {
    expect(renameResult(text, current)).toBe(expected);
  });
});

describe("moveCopyTargetSubject", () => {
  it.each([
    ["", null],
    ["   ", null],
    [" Physics ", "Physics"],
    ["New subject", "New subject"],
  ])("%j", (target, expected) => {
    expect(moveCopyTargetSubject(target)).toBe(expected);
  });
});

describe("undoAllowed", () => {
  const toast = { undoContent: "<p>before</p>", noteId: "a" };
  it.each([
    ["its own note selected and in the detail", toast, "a", "a", true],
    ["another note selected", toast, "b", "a", false],
    ["another note selected and taken", toast, "b", "b", false],
    ["own note selected, detail still on another", toast, "a", "b", false],
    ["nothing selected", toast, null, null, false],
    ["a toast without undo", { undoContent: null, noteId: "a" }, "a", "a", false],
    ["a toast raised without a note", { undoContent: "<p>x</p>", noteId: null }, null, null, false],
  ])("%s", (_name, t, selected, taken, expected) => {
    expect(undoAllowed(t, selected, taken)).toBe(expected);
  });
});
