import { describe, expect, it } from "vitest";
import type { ChatViewMessage } from "../../components/chatTypes";
import { buildHistory, defaultQuestion, isNotesQuestion, missingKeyToast, sessionTitle } from "./messages";

const msg = (i: number, role = i % 2 ? "assistant" : "user"): ChatViewMessage => ({ id: `m${i}`, role, content: `c${i}` });
const earlier = (n: number) => Array.from({ length: n }, (_, i) => msg(i));
const question: ChatViewMessage = { id: "q", role: "user", content: "now", screenshot: "IMG" };

describe("buildHistory", () => {
  it.each([
    [0, []],
    [5, ["c0", "c1", "c2", "c3", "c4"]],
    [19, earlier(19).map((m) => m.content)],
    [20, ["c0", ...earlier(20).slice(2).map((m) => m.content)]],
    [25, ["c0", ...earlier(25).slice(7).map((m) => m.content)]],
  ])("%i earlier messages", (n, contents) => {
    const h = buildHistory(earlier(n), question);
    expect(h.map((e) => e.content)).toEqual(contents);
    expect(h.length).toBeLessThanOrEqual(19);
  });

  it("sends an action as a user turn and screenshots or null", () => {
    const h = buildHistory(
      [{ id: "a", role: "action", content: "Save what?" }, { id: "b", role: "user", content: "x", screenshot: "S" }, { id: "c", role: "user", content: "y", screenshot: "" }],
      question,
    );
    expect(h).toEqual([
      { role: "user", content: "Save what?", screenshot: null },
      { role: "user", content: "x", screenshot: "S" },
      { role: "user", content: "y", screenshot: null },
    ]);
  });
});

describe("note questions, titles, default questions, toast", () => {
  it.each([
    ["What do MY NOTES say about entropy?", true],
    ["search my notes for Fourier", true],
    ["what do the notes say about it", true],
    ["check what I wrote in my notebook", false],
    ["notes", false],
  ])("%s → %s", (text, expected) => expect(isNotesQuestion(text)).toBe(expected));

  it("titles by the first 40 characters, or Screenshot", () => {
    const long = "a".repeat(15) + "b".repeat(40);
    expect(sessionTitle(long)).toBe("a".repeat(15) + "b".repeat(25));
    expect(sessionTitle("")).toBe("Screenshot");
    expect(sessionTitle("😀".repeat(41))).toBe("😀".repeat(40));
  });

  it("asks about images without text", () => {
    expect(defaultQuestion("", 1)).toBe("What is this?");
    expect(defaultQuestion("", 2)).toBe("Compare these two screenshots.");
    expect(defaultQuestion("Why?", 2)).toBe("Why?");
  });

  it.each([
    ["claude", "API Key missing for Claude. Opening Settings..."],
    ["gemini", "API Key missing for Gemini. Opening Settings..."],
    ["openrouter", "API Key missing for OpenRouter. Opening Settings..."],
  ])("%s toast", (p, text) => expect(missingKeyToast(p)).toBe(text));
});
