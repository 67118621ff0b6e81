// The two chat-message kinds of the save flow as they are stored: the
// question with its options ("action") and the note preview ("note_preview").
// Both keep their extra data as JSON text in the message's screenshot column.
import type { ChatViewMessage } from "./chatTypes";
import type { ChatMessage } from "./records";

export interface PreviewDraft {
  title: string;
  subject?: string;
  tags: string[];
  screenshot?: string;
}

// The options in order, as a JSON array of texts.
export function encodeActionOptions(options: readonly string[]): string {
  return JSON.stringify(options);
}

// previewTitle, previewSubject (left out without a subject), previewTags,
// screenshot (null without an image), in this order.
export function encodePreviewDraft(draft: PreviewDraft): string {
  const out: Record<string, unknown> = { previewTitle: draft.title };
  if (draft.subject) out.previewSubject = draft.subject;
  out.previewTags = draft.tags;
  out.screenshot = draft.screenshot ? draft.screenshot : null;
  return JSON.stringify(out);
}

// The columns of a stored `ChatMessage` that decide how it is shown.
export type StoredChatRow = Pick<ChatMessage, "id" | "role" | "content"> &
  Partial<Pick<ChatMessage, "screenshot" | "saved_note_id">>;

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function textList(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.map((v) => (typeof v === "string" ? v : String(v)));
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

// Decodes a stored "action" or "note_preview" row; other roles belong to the
// conversation's own decoding and give null.
export function decodeSaveRow(row: StoredChatRow): ChatViewMessage | null {
  if (row.role !== "action" && row.role !== "note_preview") return null;
  const column = typeof row.screenshot === "string" ? row.screenshot : "";
  const out: ChatViewMessage = { id: row.id, role: row.role, content: row.content ?? "" };
  if (row.role === "action") {
    const parsed = column.startsWith("[") ? parseJson(column) : undefined;
    if (Array.isArray(parsed) && parsed.length > 0) out.actionOptions = textList(parsed);
  } else {
    const parsed = column.startsWith("{") ? parseJson(column) : undefined;
    if (parsed !== undefined) {
      const obj = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
        ? (parsed as Record<string, unknown>)
        : {};
      const title = text(obj.previewTitle);
      const subject = text(obj.previewSubject);
      const tags = textList(obj.previewTags);
      const shot = text(obj.screenshot);
      if (title !== undefined) out.previewTitle = title;
      if (subject !== undefined) out.previewSubject = subject;
      if (tags !== undefined) out.previewTags = tags;
      if (shot) out.screenshot = shot;
    } else if (column !== "") {
      out.screenshot = column;
    }
  }
  if (row.saved_note_id) out.savedNoteId = row.saved_note_id;
  return out;
}
