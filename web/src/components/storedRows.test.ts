import { describe, expect, it } from "vitest";
import { decodeSaveRow, encodeActionOptions, encodePreviewDraft, type StoredChatRow } from "./storedRows";

describe("stored options and draft", () => {
  it("writes the options as a JSON array in order", () => {
    expect(encodeActionOptions(["Last answer only", "Whole conversation", "Just key points"])).toBe(
      '["Last answer only","Whole conversation","Just key points"]',
    );
    expect(encodeActionOptions([])).toBe("[]");
  });

  it.each([
    [
      { title: "Waves", subject: "Physics", tags: ["optics", "light"], screenshot: "iVBORw0=" },
      '{"previewTitle":"Waves","previewSubject":"Physics","previewTags":["optics","light"],"screenshot":"iVBORw0="}',
    ],
    [{ title: "Waves", tags: [] }, '{"previewTitle":"Waves","previewTags":[],"screenshot":null}'],
    [{ title: "Waves", subject: "", tags: ["a"], screenshot: "" }, '{"previewTitle":"Waves","previewTags":["a"],"screenshot":null}'],
    [{ title: 'Say "hi"\n', tags: [] }, '{"previewTitle":"Say \\"hi\\"\\n","previewTags":[],"screenshot":null}'],
  ])("writes the draft %j with its keys in order", (draft, json) => {
    expect(encodePreviewDraft(draft)).toBe(json);
  });
});

describe("decodeSaveRow", () => {
  const row = (role: string, screenshot: string | null, saved: string | null = null): StoredChatRow => ({
    id: "m1",
    role,
    content: "Q?",
    screenshot,
    saved_note_id: saved,
  });

  it.each([
    ['["A","B"]', ["A", "B"]],
    ["[]", undefined],
    ["[1,\"x\"]", ["1", "x"]],
    ['  ["A"]', undefined],
    ["[oops", undefined],
    ['{"a":1}', undefined],
    [null, undefined],
  ])("action column %j gives the options %j", (column, options) => {
    const m = decodeSaveRow(row("action", column));
    expect(m?.actionOptions).toEqual(options);
    expect(m?.screenshot).toBeUndefined();
    expect(m?.screenshots).toBeUndefined();
  });

  it.each([
    [
      '{"previewTitle":"T","previewSubject":"S","previewTags":["x"],"screenshot":"AAA"}',
      { previewTitle: "T", previewSubject: "S", previewTags: ["x"], screenshot: "AAA" },
    ],
    ['{"previewTitle":"T","previewTags":[],"screenshot":null}', { previewTitle: "T", previewTags: [] }],
    ['{"previewTitle":"T","previewTags":[],"screenshot":""}', { previewTitle: "T", previewTags: [] }],
    ["iVBORw0KGgo=", { screenshot: "iVBORw0KGgo=" }],
    ["{broken", { screenshot: "{broken" }],
    [null, {}],
  ])("note_preview column %j", (column, fields) => {
    const m = decodeSaveRow(row("note_preview", column));
    expect(m).toEqual({ id: "m1", role: "note_preview", content: "Q?", ...fields });
  });

  it("keeps a saved note id only when it is not empty", () => {
    expect(decodeSaveRow(row("note_preview", null, "n1"))?.savedNoteId).toBe("n1");
    expect(decodeSaveRow(row("note_preview", null, ""))?.savedNoteId).toBeUndefined();
    expect(decodeSaveRow(row("action", "[\"A\"]", "n2"))?.savedNoteId).toBe("n2");
  });

  it("leaves the conversation's own roles alone", () => {
    expect(decodeSaveRow(row("user", null))).toBeNull();
    expect(decodeSaveRow(row("assistant", null))).toBeNull();
  });

  it("reads back what it writes", () => {
    const column = encodePreviewDraft({ title: "T", subject: "Bio", tags: ["a", "b"], screenshot: "QUJD" });
    expect(decodeSaveRow(row("note_preview", column))).toMatchObject({
      previewTitle: "T",
      previewSubject: "Bio",
      previewTags: ["a", "b"],
      screenshot: "QUJD",
    });
  });
});
