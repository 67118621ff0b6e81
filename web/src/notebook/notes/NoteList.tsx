import { useMemo } from "react";
import type { Note } from "../types";
import { groupNotesByDay } from "./dates";
import { NoteCard, type NoteCardProps } from "./NoteCard";
import "./NoteList.css";

export type NoteCardHandlers = Omit<NoteCardProps, "note" | "active" | "now">;

export interface NoteListProps extends NoteCardHandlers {
  notes: Note[]; // the visible notes, in list order
  selectedNoteId: string | null;
  searchText: string;
  onSearchChange: (text: string) => void;
  onNewNote: () => void;
}

export function NewNoteIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.3" aria-hidden>
      <path d="M7 2.5H3.5a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V9" strokeLinecap="round" />
      <path d="M12.2 1.8l2 2L8.5 9.5 6 10l.5-2.5z" strokeLinejoin="round" />
    </svg>
  );
}

export function NoteList(props: NoteListProps) {
  const { notes, selectedNoteId, searchText, onSearchChange, onNewNote, ...handlers } = props;
  const { groups, now } = useMemo(() => {
    const now = Date.now();
    return { groups: groupNotesByDay(notes, now), now };
  }, [notes]);

  return (
    <>
      <div className="nl-top">
        <span className="nl-title">Notes</span>
        <button type="button" className="nl-btn" title="New Note" aria-label="New Note" onClick={onNewNote}>
          <NewNoteIcon />
        </button>
      </div>
      <div className="nl-search">
        <span className="codicon codicon-search" />
        <input placeholder="Search notes..." value={searchText} onChange={(e) => onSearchChange(e.target.value)} />
      </div>
      <div className="nl-list">
        {notes.length === 0 ? (
          <div className="nl-empty">No notes found</div>
        ) : (
          groups.map((g, i) => (
            <div className="nl-group" key={`${i}:${g.label}`}>
              <div className="nl-date">{g.label}</div>
              {g.items.map((n) => (
                <NoteCard key={n.id} note={n} active={n.id === selectedNoteId} now={now} {...handlers} />
              ))}
            </div>
          ))
        )}
      </div>
    </>
  );
}
