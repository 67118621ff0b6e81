import { memo } from "react";
import { ListCard } from "../ListCard";
import type { Note } from "../types";
import { formatCardTime } from "./dates";
import { previewText } from "./preview";

export const UNTITLED_NOTE = "Untitled Note";

export interface NoteCardProps {
  note: Note;
  active: boolean;
  now: number;
  onClick: (note: Note) => void;
  onToggleStar: (note: Note) => void;
  onDelete: (note: Note) => void;
  onEnter: () => void;
  onRename: (note: Note, title: string) => void;
  onMove: (note: Note) => void;
  onCopyTo: (note: Note) => void;
  onDuplicate: (note: Note) => void;
}

function typeDotClass(type: string): string {
  if (type === "screenshot") return "type-dot td-ss";
  if (type === "text") return "type-dot td-tx";
  return "type-dot td-ai";
}

export function StarIcon({ filled }: { filled: boolean }) {
  return (
    <svg width="12" height="12" viewBox="0 0 16 16" fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth="1.3" aria-hidden>
      <path d="M8 1.6l1.9 4 4.4.5-3.3 3 .9 4.3L8 11.3l-3.9 2.1.9-4.3-3.3-3 4.4-.5z" strokeLinejoin="round" />
    </svg>
  );
}

export const NoteCard = memo(function NoteCard(props: NoteCardProps) {
  const { note } = props;
  return (
    <ListCard
      title={note.title || UNTITLED_NOTE}
      active={props.active}
      meta={formatCardTime(note.created_at, props.now)}
      dataAttributes={{ "data-note-id": note.id }}
      menu={(startRename) => [
        {
          label: note.starred ? "Unstar Note" : "Star Note",
          icon: note.starred ? "star-full" : "star-empty",
          iconStyle: note.starred ? { color: "#EF9F27" } : undefined,
          onSelect: () => props.onToggleStar(note),
        },
        "separator",
        { label: "Rename", icon: "edit", onSelect: startRename },
        "separator",
        { label: "Move to Subject...", icon: "arrow-right", onSelect: () => props.onMove(note) },
        { label: "Copy to Subject...", icon: "files", onSelect: () => props.onCopyTo(note) },
        { label: "Duplicate", icon: "copy", onSelect: () => props.onDuplicate(note) },
        "separator",
        { label: "Delete", icon: "trash", danger: true, onSelect: () => props.onDelete(note) },
      ]}
      onClick={() => props.onClick(note)}
      onEnter={props.onEnter}
      onDelete={() => props.onDelete(note)}
      onRename={(title) => props.onRename(note, title)}
      lead={(renaming) => (
        <>
          <span className={typeDotClass(note.type)} />
          {note.starred && !renaming && (
            <span className="nc-star-mark" aria-label="Starred">
              <StarIcon filled />
            </span>
          )}
        </>
      )}
      actions={
        <button
          type="button"
          className={note.starred ? "nc-star-btn starred" : "nc-star-btn"}
          title={note.starred ? "Unstar note" : "Star note"}
          aria-label={note.starred ? "Unstar note" : "Star note"}
          onClick={(e) => {
            e.stopPropagation();
            props.onToggleStar(note);
          }}
        >
          <span className={note.starred ? "codicon codicon-star-full" : "codicon codicon-star-empty"} />
          <StarIcon filled={note.starred} />
        </button>
      }
    >
      <div className="nl-preview">{previewText(note)}</div>
    </ListCard>
  );
});
