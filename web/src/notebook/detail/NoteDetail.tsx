import type { ReactNode } from "react";
import { formatNoteCreated } from "../notes/dates";
import type { Note } from "../types";
import type { RelatedEntry } from "./relatedNotes";
import { TitleLine } from "./TitleLine";
import "./NoteDetail.css";

export function RelatedNotesPanel({ entries, onSelect }: { entries: RelatedEntry<Note>[]; onSelect: (id: string) => void }) {
  return (
    <section className="nd-related">
      <div className="nd-related-head">
        <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.3" aria-hidden>
          <path d="M6.5 9.5l3-3M7 4.5l1.2-1.2a2.8 2.8 0 0 1 4 4L11 8.5M9 11.5l-1.2 1.2a2.8 2.8 0 0 1-4-4L5 7.5" strokeLinecap="round" />
        </svg>
        <span>Related Notes</span>
      </div>
      <div className="nd-related-grid">
        {entries.map(({ note, reason }) => (
          <div key={note.id} className="nd-related-card" role="button" data-note-id={note.id} onClick={() => onSelect(note.id)}>
            <div className="nd-related-title">{note.title || "Untitled Note"}</div>
            {reason && <div className="nd-related-reason">{reason}</div>}
          </div>
        ))}
      </div>
    </section>
  );
}

export interface NoteDetailProps {
  note: Note;
  titleText: string;
  onTitleInput: (text: string) => void;
  onTitleSave: (text: string) => void;
  // Attached to the title line (the title suggestion).
  titleTools?: ReactNode;
  editor: ReactNode;
  related: RelatedEntry<Note>[];
  onSelectNote: (id: string) => void;
}

export function NoteDetail(p: NoteDetailProps) {
  return (
    <div className="nd-note">
      <header className="nd-header">
        <div className="nd-time">{formatNoteCreated(p.note.created_at)}</div>
        <div className="nd-title-wrap">
          <TitleLine key={`title:${p.note.id}`} titleText={p.titleText} onInput={p.onTitleInput} onSave={p.onTitleSave} />
          {p.titleTools}
        </div>
        {p.note.subject && <div className="nd-subject">{`#${p.note.subject.toUpperCase()}`}</div>}
      </header>
      {p.editor}
      {p.related.length > 0 && <RelatedNotesPanel entries={p.related} onSelect={p.onSelectNote} />}
    </div>
  );
}
