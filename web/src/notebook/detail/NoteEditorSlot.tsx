// The place of the note's content editor in the note detail. Until the
// editor is plugged in, the note is shown read-only as its plain text.
import type { MutableRefObject } from "react";
import type { Note } from "../types";
import { htmlToPlainText } from "../notes/preview";

// What the notebook asks of a mounted editor.
export interface NoteEditorHandle {
  // Puts HTML in as the live content (Undo restores a snapshot this way).
  setContent: (html: string) => void;
}

export interface NoteEditorProps {
  // The selected note's full record, as last read with get_note.
  note: Note;
  // The content taken from the note: load it when `loadKey` changes (a new
  // note, or a reload that brought a changed title or text).
  bodyHtml: string;
  loadKey: string;
  // The live content changed; keeps bodyHtml current (the input of every save).
  onChange: (html: string) => void;
  // Stores the note with the given HTML (default: bodyHtml) and the title line.
  save: (html?: string) => Promise<void>;
  // The notebook toast; `undoContent` is the content just before the change.
  raiseToast: (message: string, undoContent: string | null) => void;
  handleRef: MutableRefObject<NoteEditorHandle | null>;
}

// The stored form of editor HTML. The read-only body never changes the
// content, so what it holds is already the stored text.
export function serializeNoteHtml(html: string): string {
  return html;
}

export function NoteEditorSlot({ bodyHtml }: NoteEditorProps) {
  return (
    <div className="nc-ai">
      <div className="md-body nd-readonly-body">{htmlToPlainText(bodyHtml)}</div>
    </div>
  );
}
