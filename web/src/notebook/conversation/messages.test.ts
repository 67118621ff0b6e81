// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { decodeStoredMessage } from "../../components/decodeStoredMessage";
import { sanitizeHtml } from "../../sanitize";
import { continuationOf, editPreviewRow, historyOf, noteFromPreview, questionFor, type ChatViewMessage } from "./messages";

const row = (role: string, screenshot: string | null, extra: Record<string, unknown> = {}) => ({
  id: "m1",
  role,
  content: "text",
  screenshot,
  ...extra,
});

describe("history and continuation", () => {
  const shown: ChatViewMessage[] = [
    decodeStoredMessage(row("user", '["IMG1","IMG2"]')),
    decodeStoredMessage({ ...row("assistant", null), id: "m2" }),
    decodeStoredMessage({ ...row("action", '["Last answer only"]'), id: "m3" }),
    decodeStoredMessage({ ...row("note_preview", '{"previewTitle":"T","screenshot":"PIMG"}'), id: "m4" }),
  ];

  it("sends the first image of a user message, none for an option question, the preview's own", () => {
    expect(historyOf(shown)).toEqual([
      { role: "user", content: "text", screenshot: "IMG1" },
      { role: "assistant", content: "text", screenshot: null },
      { role: "user", content: "text", screenshot: null },
      { role: "user", content: "text", screenshot: "PIMG" },
    ]);
  });

  it("sends all of a long session", () => {
    const many = Array.from({ length: 30 }, (_, i) => decodeStoredMessage({ ...row(i % 2 ? "assistant" : "user", null), id: `m${i}` }));
    expect(historyOf(many)).toHaveLength(30);
  });

  it("hands the popup user messages with their first image and all of them", () => {
    expect(continuationOf(shown.slice(0, 2))).toEqual([
      { id: "m1", role: "user", content: "text", screenshot: "IMG1", screenshots: ["IMG1", "IMG2"] },
      { id: "m2", role: "assistant", content: "text", screenshot: null },
    ]);
  });
});

describe("questionFor", () => {
  it.each([
    ["typed", 2, "typed"],
    ["", 1, "What is this?"],
    ["", 2, "Compare these screenshots."],
    ["", 3, "Compare these screenshots."],
  ])("%j with %i images", (text, n, q) => {
    expect(questionFor(text, n)).toBe(q);
  });
});

describe("noteFromPreview", () => {
  it.each([
    ["without an image", {}, { type: "text", screenshot: null }],
    ["with an image", { screenshot: "IMG" }, { type: "screenshot", screenshot: "IMG" }],
  ])("%s", (_name, extra, fields) => {
    const note = noteFromPreview({ id: "p", role: "note_preview", content: "**Hi**", ...extra }, 1234);
    expect(note).toMatchObject({
      id: "",
      ...fields,
      source_app: "Zelu Chat",
      format: "html",
      title: "Untitled Note",
      tags: "[]",
      subject: null,
      created_at: 1234,
      starred: false,
      related_notes: "[]",
    });
    expect(note.text).toContain("<strong>Hi</strong>");
  });
});

// A preview's content is a model's answer: what the note stores is what the
// sanitiser keeps, with no handler and no address it would drop.
describe("noteFromPreview with a hostile answer", () => {
  it.each([
    ["a link whose address breaks out of its quotes", '[a](`" onmouseover="alert(1)`)'],
    ["an image whose address breaks out", '![i](x" onerror="alert(1))'],
    ["raw HTML", "<img src=x onerror=alert(1)>"],
    ["a script link", "[x](javascript:alert(1))"],
    ["a code fence whose language breaks out", '```js" onclick="alert(1)\ncode\n```'],
    ["HTML in a table cell", "| a |\n|---|\n| <script>alert(1)</script> |"],
  ])("%s", (_name, content) => {
    const { text } = noteFromPreview({ id: "p", role: "note_preview", content }, 1);
    expect(sanitizeHtml(text)).toBe(text);
    const doc = new DOMParser().parseFromString(`<body>${text}</body>`, "text/html");
    for (const el of Array.from(doc.body.querySelectorAll("*"))) {
      expect(el.tagName).not.toMatch(/^(SCRIPT|IMG|SVG|IFRAME)$/);
      for (const attr of Array.from(el.attributes)) {
        expect(attr.name).not.toMatch(/^on/i);
        if (attr.name === "href" || attr.name === "src") expect(attr.value).toMatch(/^(https?:|mailto:)/);
      }
    }
  });
});

describe("editPreviewRow", () => {
  it.each([
    ["title into existing JSON", '{"previewTitle":"Old","screenshot":"I"}', "title", "New", '{"previewTitle":"New","screenshot":"I"}'],
    ["subject into nothing", null, "subject", "Bio", '{"previewSubject":"Bio"}'],
    ["title over a broken column", "{oops", "title", "T", '{"previewTitle":"T"}'],
  ] as const)("%s", (_name, column, field, value, out) => {
    expect(editPreviewRow(row("note_preview", column), field, value).screenshot).toBe(out);
  });
  it("content replaces the text", () => {
    expect(editPreviewRow(row("note_preview", null), "content", "new").content).toBe("new");
  });
});
