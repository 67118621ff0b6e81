import { describe, expect, it } from "vitest";
import { extractSaveHints, isAppendRequest, isSaveRequest } from "./saveRequest";

describe("isSaveRequest", () => {
  it.each([
    "save this",
    "Save this",
    "save it to Physics",
    "  SAVE IT TO PHYSICS  ",
    "add this to the same note",
    "add this to the same note in detail",
    "what did I save yesterday?",
    "save it as 'Organic Chem' in Biology folder",
    "Save in NASA notes exactly",
    "save THE DNA part",
    "add this note name GV",
    "save to biology folder",
    "add this part",
    "note this conversation",
    "save this as my study notes",
    "yes save it",
    "add this to that same note as well",
    "add to the previous note",
    "please bookmark that",
    "keep this for later",
    "remember this formula",
    "store this",
    "log this result",
    "record this",
    "put this in my exam folder",
    "call it Kinematics",
    "name it Kinematics",
    "add to notes",
    "add to notebook",
    "add it to Physics",
    "can you add this to my notes?",
    "should I add it to the same note?",
    "what should I add to this sum",
  ])("%j is a save request", (text) => {
    expect(isSaveRequest(text)).toBe(true);
  });

  it.each([
    "",
    "   ",
    "I saved it",
    "what is the derivative of x^2?",
    "what should I add to this sum?",
    "Could you add to this list?",
    "how much do I add to 7 to get 12?",
    "should I add this number twice?",
    "add this to Physics?",
    "unsaved changes",
    "the savings account",
  ])("%j is not a save request", (text) => {
    expect(isSaveRequest(text)).toBe(false);
  });
});

describe("isAppendRequest", () => {
  it.each([
    ["add this to the same note", true],
    ["add this to the same note in detail", true],
    ["Add it to that previous note", true],
    ["add to the last note", true],
    ["append this to the last note", true],
    ["append it to Physics", true],
    ["put it in the existing note", true],
    ["update that old note", true],
    ["append to note", true],
    ["add this to the same note as well", true],
    ["save this", false],
    ["add to notes", false],
    ["save it to Physics", false],
    ["add this to a new note", false],
    ["the same notebook", false],
  ])("%j → %s", (text, expected) => {
    expect(isAppendRequest(text)).toBe(expected);
  });
});

describe("extractSaveHints", () => {
  it.each([
    ["save it as 'Organic Chem' in Biology folder", ["Organic Chem", "Biology"], false],
    ["Save in NASA notes exactly", ["NASA"], true],
    ["save THE DNA part", ["DNA"], false],
    ["Explain Newton", ["Newton"], false],
    ["save this", [], false],
    ["save it as ' '", [""], false],
    ['save as "Waves" and "Waves"', ["Waves", "Waves"], false],
    ["save as \"Optics' to Physics", ["Optics", "Physics"], false],
    ["save to Physics, please", ["Physics"], false],
    ["save to Physics.", ["Physics"], false],
    ["save to O'Brien", [], false],
    ["save to Chem-1", [], false],
    ["save under CS and OR notes", ["CS"], false],
    ["save TO IN AS AN AND BUT FOR ADD NOT", [], false],
    ["save ABCDEFG", [], false],
    ["save it verbatim", [], true],
    ["keep it same", [], true],
    ["Don't change anything", [], true],
    ["dont edit", [], true],
    ["no cleanup please", [], true],
    ["no clean up", [], true],
    ["no changes", [], true],
    ["save as is", [], true],
    ["same response please", [], true],
    ["EXACTLY like that", [], true],
  ])("%j → names %j, verbatim %s", (text, names, verbatim) => {
    const hints = extractSaveHints(text);
    expect(hints.mentionedNames).toEqual(names);
    expect(hints.wantsVerbatim).toBe(verbatim);
  });
});
