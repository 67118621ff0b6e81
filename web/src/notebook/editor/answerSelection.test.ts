import { describe, expect, it } from "vitest";
import { answerEraseStep, locatePassage } from "./AnswerSelectionTools";

describe("locatePassage", () => {
  it("splits the stored answer around the selected passage nearest the highlight", () => {
    const s = "Speed is fast. Later, speed is fast again.";
    expect(locatePassage(s, "fast", 30)).toEqual({ prefix: "Speed is fast. Later, speed is ", old: "fast", suffix: " again." });
  });
  it("appends at the end when the passage is not found", () => {
    expect(locatePassage("abc", "zzz", 0)).toEqual({ prefix: "abc", old: "", suffix: "" });
  });
});

describe("answerEraseStep", () => {
  it.each([
    [100, 5],
    [16, 2],
    [8, 1],
    [1, 1],
  ])("%i characters left: %i go next", (left, step) => expect(answerEraseStep(left)).toBe(step));
});
