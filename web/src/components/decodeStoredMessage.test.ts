import { describe, expect, it } from "vitest";
import { decodeStoredMessage } from "./decodeStoredMessage";

describe("decodeStoredMessage", () => {
  const row = (role: string, screenshot: string | null, extra = {}) => ({ id: "r", role, content: "t", screenshot, ...extra });
  it.each([
    ["user with images", row("user", '["A","B"]'), { role: "user", screenshot: "A", screenshots: ["A", "B"] }],
    ["unknown role becomes user", row("tool", null), { role: "user" }],
    ["bare image text", row("user", "QUJD"), { screenshot: "QUJD" }],
    ["broken JSON stays as text", row("user", "[oops"), { screenshot: "[oops" }],
    ["assistant without image", row("assistant", null, { saved_note_id: "n9" }), { role: "assistant", savedNoteId: "n9" }],
    ["action options", row("action", '["Last answer only","Whole conversation"]'), { role: "action", actionOptions: ["Last answer only", "Whole conversation"] }],
    ["note preview draft", row("note_preview", '{"previewTitle":"T","previewTags":["a"],"screenshot":"S"}'), { role: "note_preview", previewTitle: "T", previewTags: ["a"], screenshot: "S" }],
    ["system stays", row("system", null), { role: "system" }],
  ])("%s", (_name, input, expected) => expect(decodeStoredMessage(input)).toMatchObject({ id: "r", content: "t", ...expected }));

  it("an empty list is no image", () => {
    const m = decodeStoredMessage(row("user", "[]"));
    expect(m.screenshot).toBeUndefined();
    expect(m.screenshots).toBeUndefined();
  });

  it("an action keeps no screenshot", () => {
    const m = decodeStoredMessage(row("action", '["x"]'));
    expect(m.screenshot).toBeUndefined();
  });
});
