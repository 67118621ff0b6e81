import { describe, expect, it } from "vitest";
import { showsTypingIndicator } from "./ChatMessageList";
import type { ChatViewMessage } from "./chatTypes";
import { nextHeightReport } from "./heightReport";
import { dataUriPayload, imageSource } from "./imageSource";
import { wrapIndex } from "./ImagePreviewViewer";
import { isComposingEnter } from "./MessageComposer";
import { userImages } from "./ChatMessageBubble";

describe("content height reports while an answer is awaited", () => {
  const last = { time: 1000, height: 300 };
  it.each<[string, number, number, boolean, boolean, string]>([
    ["not loading: at once", 301, 1001, false, false, "now"],
    ["loading, 150 ms passed", 301, 1150, true, false, "now"],
    ["loading, a jump over 24 px", 325, 1010, true, false, "now"],
    ["loading, exactly 24 px", 324, 1010, true, false, "later"],
    ["loading, small and soon", 310, 1010, true, false, "later"],
    ["loading, one already scheduled", 310, 1010, true, true, "skip"],
  ])("%s", (_name, height, now, loading, pending, decision) => {
    expect(nextHeightReport(last, height, now, loading, pending)).toBe(decision);
  });
});

describe("typing indicator", () => {
  const m = (role: string, content: string): ChatViewMessage => ({ id: role + content, role, content });
  it.each<[string, ChatViewMessage[], boolean, number, boolean]>([
    ["empty list while loading", [], true, 0, true],
    ["not loading", [], false, 0, false],
    ["a progress step shows instead", [], true, 1, false],
    ["after the user's question", [m("user", "q")], true, 0, true],
    ["an empty answer placeholder", [m("user", "q"), m("assistant", "")], true, 0, true],
    ["the answer has begun", [m("user", "q"), m("assistant", "A")], true, 0, false],
  ])("%s", (_name, messages, loading, steps, shows) => {
    expect(showsTypingIndicator(messages, loading, steps)).toBe(shows);
  });
});

describe("small helpers", () => {
  it.each([
    ["iVBOR", "data:image/png;base64,iVBOR"],
    ["data:image/jpeg;base64,/9j/", "data:image/jpeg;base64,/9j/"],
  ])("image source of %j", (text, src) => expect(imageSource(text)).toBe(src));

  it.each([
    ["data:image/png;base64,AAA", "AAA"],
    ["AAA", "AAA"],
    ["data:,x,y", "x,y"],
  ])("payload of %j", (uri, payload) => expect(dataUriPayload(uri)).toBe(payload));

  it.each([
    [-1, 3, 2],
    [3, 3, 0],
    [1, 3, 1],
    [0, 0, 0],
  ])("index %i of %i wraps to %i", (index, count, wrapped) => expect(wrapIndex(index, count)).toBe(wrapped));

  it.each([
    [{ isComposing: true, keyCode: 13 }, true],
    [{ isComposing: false, keyCode: 229 }, true],
    [{ isComposing: false, keyCode: 13 }, false],
  ])("Enter %j is composing: %s", (e, composing) => expect(isComposingEnter(e)).toBe(composing));

  it.each<[string[] | null, string | null, string[]]>([
    [["A", "B"], "A", ["A", "B"]],
    [[], "A", ["A"]],
    [null, null, []],
  ])("images of a user message", (list, one, images) => expect(userImages(list, one)).toEqual(images));
});
