// One decoder of stored chat rows for every chat view.
import type { ChatViewMessage } from "./chatTypes";
import { decodeSaveRow, type StoredChatRow } from "./storedRows";

const KEPT_ROLES = new Set(["assistant", "note_preview", "action", "system"]);

// A stored chat row as the chat views show it.
export function decodeStoredMessage(row: StoredChatRow): ChatViewMessage {
  const role = KEPT_ROLES.has(row.role) ? row.role : "user";
  const saveRow = decodeSaveRow({ ...row, role });
  if (saveRow) return saveRow;
  const out: ChatViewMessage = { id: row.id, role, content: row.content ?? "" };
  const column = typeof row.screenshot === "string" ? row.screenshot : null;
  if (column !== null && column !== "") {
    let list: unknown;
    if (column.startsWith("[")) {
      try {
        list = JSON.parse(column);
      } catch {
        list = undefined;
      }
    }
    if (Array.isArray(list) && list.length > 0) {
      out.screenshots = list.map((v) => (typeof v === "string" ? v : String(v)));
      out.screenshot = out.screenshots[0];
    } else if (!Array.isArray(list)) {
      // An empty list means no images; any other text is the image itself.
      out.screenshot = column;
    }
  }
  if (row.saved_note_id) out.savedNoteId = row.saved_note_id;
  return out;
}
