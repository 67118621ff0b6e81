// Storing a note's content. Every save names the note its content was taken
// from and is stored under that id only.
import { invoke } from "../../native";
import { serializeNoteHtml } from "./noteHtml";

export interface StoredContent {
  id: string;
  title: string;
  text: string;
}

// Serializes `html` and stores it with `title` under `id`. Resolves with
// what was stored, or null when the write failed (logged with `failureText`).
export async function storeNoteContent(
  id: string,
  title: string,
  html: string,
  failureText = "Failed to update note",
): Promise<StoredContent | null> {
  const text = serializeNoteHtml(html);
  try {
    await invoke("update_note_content", { id, title, text });
    return { id, title, text };
  } catch (err) {
    console.error(failureText, err);
    return null;
  }
}
