import { describe, expect, it } from "vitest";
import type { ChatViewMessage } from "../../components/chatTypes";
import { readStoredMessage } from "./messages";
import { rowsToRestore } from "./restoreRows";

describe("storing a shown conversation again", () => {
  const shown: ChatViewMessage[] = [
    { id: "u1", role: "user", content: "Two shots", screenshot: "A", screenshots: ["A", "B"] },
    { id: "u2", role: "user", content: "One shot", screenshot: "C" },
    { id: "a1", role: "assistant", content: "An answer" },
    { id: "a2", role: "assistant", content: "" },
    { id: "q1", role: "action", content: "Which part?", actionOptions: ["All", "Some"] },
    { id: "p1", role: "note_preview", content: "Draft", previewTitle: "T", previewSubject: "Physics", previewTags: ["x"], screenshot: "D", savedNoteId: "n1" },
  ];

  it.each([
    ["a user message keeps all its images", "u1", { role: "user", screenshot: '["A","B"]' }],
    ["a user message with one image", "u2", { role: "user", screenshot: '["C"]' }],
    ["an answer", "a1", { role: "assistant", screenshot: null }],
    ["a question with options", "q1", { role: "action", screenshot: '["All","Some"]' }],
    [
      "a preview with its saved note",
      "p1",
      { role: "note_preview", screenshot: '{"previewTitle":"T","previewSubject":"Physics","previewTags":["x"],"screenshot":"D"}', savedNoteId: "n1" },
    ],
  ])("%s", (_case, id, row) => {
    expect(rowsToRestore(shown).find((r) => r.id === id)).toMatchObject(row);
  });

  it("leaves out an answer that has not begun, and reads back as shown", () => {
    const rows = rowsToRestore(shown);
    expect(rows.map((r) => r.id)).toEqual(["u1", "u2", "a1", "q1", "p1"]);
    const back = rows.map((r) =>
      readStoredMessage({ id: r.id, session_id: "s", role: r.role, content: r.content, screenshot: r.screenshot, created_at: 0, saved_note_id: r.savedNoteId }),
    );
    expect(back.find((m) => m.id === "p1")).toMatchObject({ previewTitle: "T", previewSubject: "Physics", previewTags: ["x"], screenshot: "D", savedNoteId: "n1" });
    expect(back.find((m) => m.id === "u1")).toMatchObject({ screenshot: "A", screenshots: ["A", "B"] });
  });
});
