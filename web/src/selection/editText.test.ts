import { describe, expect, it } from "vitest";
import { cleanReplacement, editRequest, eraseSequence, eraseStep } from "./editText";

describe("erasing the old passage", () => {
  it("erases 40 characters at the pace of the answer edit", () => {
    expect(eraseSequence(40)).toEqual([40, 35, 30, 26, 22, 19, 16, 14, 12, 10, 8, 7, 6, 5, 4, 3, 2, 1]);
  });
  it.each([
    [0, 1],
    [1, 1],
    [3, 1],
    [9, 2],
    [33, 5],
    [1000, 5],
  ])("%i remaining: %i a tick", (remaining, k) => {
    expect(eraseStep(remaining)).toBe(k);
  });
});

describe("cleanReplacement", () => {
  it.each([
    ["bold around a plain passage goes", "**new words**", "x ", "old words", "new words"],
    ["bold kept when the old passage had it", "**new**", "x ", "**old**", "**new**"],
    ["single stars go too", "*new*", "", "old", "new"],
    ["a marker next to white space stays", "** new **", "", "old", "** new **"],
    ["a bullet after a bare bullet line goes", "- item", "intro\n- ", "old", "item"],
    ["a numbered marker after a bare number", "2. item", "1. ", "old", "item"],
    ["after a bullet with bold opening", "- item", "- **", "old", "item"],
    ["a bullet elsewhere stays", "- item", "intro ", "old", "- item"],
    ["a typed prefix still being written", "**ne", "", "old", "ne"],
  ])("%s", (_name, text, before, old, cleaned) => {
    expect(cleanReplacement(text, before, old)).toBe(cleaned);
  });
});

describe("editRequest", () => {
  it("asks for a rewrite of the old passage", () => {
    const r = editRequest("selection", "shorter", { before: "a ", old: "long passage", after: "", selectedText: "long passage" });
    expect(r.question).toBe("## Selected text to edit:\nlong passage\n\n## Instruction:\nshorter");
    expect(r.systemPrompt.startsWith("You are a precise text editor.")).toBe(true);
  });
  it("sends 500 characters of context on each side of the caret", () => {
    const r = editRequest("insertion", "add an example", {
      before: "x".repeat(600) + "B",
      old: "",
      after: "A" + "y".repeat(600),
      selectedText: "",
    });
    expect(r.question).toBe(
      `## Context around insertion point:\n...${"x".repeat(499)}B[INSERTION POINT]A${"y".repeat(499)}...\n\n## Instruction:\nadd an example`,
    );
    expect(r.systemPrompt.split("\n")).toHaveLength(5);
  });
});
