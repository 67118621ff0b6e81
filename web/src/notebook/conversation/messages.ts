// The conversation pane's message records: the history sent with a
// follow-up, the messages handed to the popup, and the note built from a
// note preview.
import type { ChatViewMessage } from "../../components/chatTypes";
import type { ChatMessage } from "../../components/records";
import type { PreviewField } from "../../components/save/NotePreviewCard";
import { markdownToNoteHtml } from "../../render";
import { sanitizeHtml } from "../../sanitize";
import type { HistoryEntry } from "../../stream";

export type StoredMessage = ChatMessage;
export type { ChatViewMessage };

export interface ContinuationMessage {
  id: string;
  role: "assistant" | "user";
  content: string;
  screenshot: string | null;
  screenshots?: string[];
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// Every earlier message, oldest first, without a limit.
export function historyOf(messages: readonly ChatViewMessage[]): HistoryEntry[] {
  return messages.map((m) => ({
    role: m.role === "assistant" ? "assistant" : "user",
    content: m.content,
    screenshot: m.role === "action" ? null : (m.screenshot ?? null),
  }));
}

export function continuationOf(messages: readonly ChatViewMessage[]): ContinuationMessage[] {
  return messages.map((m) => {
    const out: ContinuationMessage = {
      id: m.id,
      role: m.role === "assistant" ? "assistant" : "user",
      content: m.content,
      screenshot: m.screenshot ?? null,
    };
    if (m.screenshots && m.screenshots.length > 0) out.screenshots = m.screenshots;
    return out;
  });
}

export function questionFor(text: string, imageCount: number): string {
  if (text !== "") return text;
  if (imageCount >= 2) return "Compare these screenshots.";
  return imageCount === 1 ? "What is this?" : "";
}

export interface PreviewNote {
  id: string;
  type: "screenshot" | "text";
  screenshot: string | null;
  text: string;
  question: null;
  subject: string | null;
  source_app: string;
  created_at: number;
  starred: boolean;
  title: string;
  tags: string;
  format: string;
  answer: null;
  related_notes: string;
}

export function noteFromPreview(m: ChatViewMessage, now: number): PreviewNote {
  const image = m.screenshot ? m.screenshot : null;
  return {
    id: "",
    type: image ? "screenshot" : "text",
    screenshot: image,
    // The preview's content came from a model: it is stored as the sanitiser
    // keeps it.
    text: sanitizeHtml(markdownToNoteHtml(m.content)),
    question: null,
    subject: m.previewSubject ? m.previewSubject : null,
    source_app: "Zelu Chat",
    created_at: now,
    starred: false,
    title: m.previewTitle ? m.previewTitle : "Untitled Note",
    tags: JSON.stringify(m.previewTags ?? []),
    format: "html",
    answer: null,
    related_notes: "[]",
  };
}

// A note-preview field edited in the pane only: title and subject live in
// the message's screenshot JSON, the content is the message text.
export function editPreviewRow<T extends ChatMessage>(row: T, field: PreviewField, value: string): T {
  if (field === "content") return { ...row, content: value };
  const column = typeof row.screenshot === "string" ? row.screenshot : "";
  const parsed = column.startsWith("{") ? parse(column) : undefined;
  const obj =
    parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? { ...(parsed as Record<string, unknown>) } : {};
  obj[field === "title" ? "previewTitle" : "previewSubject"] = value;
  return { ...row, screenshot: JSON.stringify(obj) };
}
