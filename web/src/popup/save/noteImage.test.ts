import { describe, expect, it } from "vitest";
import { noteImageBlock } from "./noteImage";

describe("noteImageBlock", () => {
  it("writes the editor's image wrapper with its attributes in order", () => {
    expect(noteImageBlock("iVBORw0KGgo=")).toBe(
      '<span class="note-image-wrapper" contenteditable="false" draggable="false">' +
        '<img src="data:image/png;base64,iVBORw0KGgo=" style="width:400px;height:auto;display:block;pointer-events:none;">' +
        '<div class="note-image-handle left" contenteditable="false"></div>' +
        '<div class="note-image-handle right" contenteditable="false"></div></span><p><br></p>',
    );
  });

  it.each([
    ["data:image/jpeg;base64,/9j/4AAQ", "/9j/4AAQ"],
    ['AAA" onerror="alert(1)', "AAAonerror=alert1"],
    ["AA\nBB", "AABB"],
  ])("keeps only the base64 data of %j", (input, data) => {
    expect(noteImageBlock(input)).toContain(`src="data:image/png;base64,${data}"`);
  });
});
