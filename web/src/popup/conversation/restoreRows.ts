// The rows that store a conversation shown on screen again, as the popup
// first stored them: for a chat whose session was deleted while it was open.
import type { ChatViewMessage } from "../../components/chatTypes";
import { encodeActionOptions, encodePreviewDraft } from "../../components/storedRows";

export interface RestoredRow {
  id: string;
  role: string;
  content: string;
  screenshot: string | null;
  savedNoteId: string | null;
}

export function rowsToRestore(messages: readonly ChatViewMessage[]): RestoredRow[] {
  const rows: RestoredRow[] = [];
  for (const m of messages) {
    let screenshot: string | null = null;
    if (m.role === "assistant" && m.content === "") continue;
    if (m.role === "user") {
      const shots = m.screenshots && m.screenshots.length > 0 ? m.screenshots : m.screenshot ? [m.screenshot] : [];
      screenshot = shots.length > 0 ? JSON.stringify(shots) : null;
    } else if (m.role === "action") {
      screenshot = encodeActionOptions(m.actionOptions ?? []);
    } else if (m.role === "note_preview") {
      screenshot = encodePreviewDraft({
        title: m.previewTitle || "Untitled Note",
        subject: m.previewSubject || undefined,
        tags: m.previewTags ?? [],
        screenshot: m.screenshot || undefined,
      });
    }
    rows.push({ id: m.id, role: m.role, content: m.content, screenshot, savedNoteId: m.savedNoteId || null });
  }
  return rows;
}
