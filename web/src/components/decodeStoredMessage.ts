import type { ChatViewMessage } from "./chatTypes";
import type { ChatMessage } from "./records";

const KEPT_ROLES = new Set(["assistant", "note_preview", "action", "system"]);

function textOrNull(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

function textList(v: unknown): string[] | null {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;
}

// A stored chat row as the chat views show it. The `screenshot` column holds,
// by role, a JSON array of images (user), of option texts (action) or the
// draft object of a note preview.
export function decodeStoredMessage(row: ChatMessage): ChatViewMessage {
  const role = KEPT_ROLES.has(row.role) ? row.role : "user";
  const message: ChatViewMessage = { id: row.id, role, content: row.content ?? "" };
  if (row.saved_note_id) message.savedNoteId = row.saved_note_id;
  const stored = row.screenshot;
  if (stored === null || stored === undefined) return message;

  let parsed: unknown = undefined;
  const trimmed = stored;
  if (trimmed.startsWith("[") || trimmed.startsWith("{")) {
    try {
      parsed = JSON.parse(stored);
    } catch {
      parsed = undefined;
    }
  }

  if (role === "action") {
    message.screenshot = null;
    message.screenshots = null;
    message.actionOptions = Array.isArray(parsed) ? textList(parsed) : null;
    return message;
  }
  if (trimmed.startsWith("[") && Array.isArray(parsed) && parsed.length > 0) {
    const images = textList(parsed) ?? [];
    message.screenshots = images;
    message.screenshot = images[0] ?? null;
    return message;
  }
  if (role === "note_preview" && trimmed.startsWith("{") && parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    const draft = parsed as Record<string, unknown>;
    message.previewTitle = textOrNull(draft.previewTitle);
    message.previewSubject = textOrNull(draft.previewSubject);
    message.previewTags = textList(draft.previewTags);
    message.screenshot = textOrNull(draft.screenshot);
    return message;
  }
  message.screenshot = stored;
  return message;
}
