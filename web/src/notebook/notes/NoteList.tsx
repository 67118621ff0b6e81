import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState, type FocusEvent } from "react";
import type { Note } from "../types";
import { groupNotesByDay } from "./dates";
import { listRows, rowOfNote } from "./listRows";
import { NoteCard, type NoteCardProps } from "./NoteCard";
import { useToday } from "./useToday";
import "./NoteList.css";

export type NoteCardHandlers = Omit<NoteCardProps, "note" | "active" | "now">;

export interface NoteListProps extends NoteCardHandlers {
  notes: Note[]; // the visible notes, in list order
  selectedNoteId: string | null;
  searchText: string;
  onSearchChange: (text: string) => void;
  onNewNote: () => void;
}

// First guesses of the row heights; every drawn row is then measured.
const DAY_ROW_PX = 30;
const CARD_ROW_PX = 92;
// Rows drawn beyond each end of the view, so that scrolling shows no gap.
const OVERSCAN = 8;

export function NewNoteIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.3" aria-hidden>
      <path d="M7 2.5H3.5a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V9" strokeLinecap="round" />
      <path d="M12.2 1.8l2 2L8.5 9.5 6 10l.5-2.5z" strokeLinejoin="round" />
    </svg>
  );
}

// The list draws only the rows in and near the view: thousands of notes cost
// what a screenful costs. The selected card and the card holding the focus
// stay drawn wherever the list is scrolled, so their keys, menus and rename
// fields keep working.
export function NoteList(props: NoteListProps) {
  const { notes, selectedNoteId, searchText, onSearchChange, onNewNote, ...handlers } = props;
  const today = useToday();
  const rows = useMemo(() => listRows(groupNotesByDay(notes, today)), [notes, today]);
  const listRef = useRef<HTMLDivElement>(null);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);

  const selectedRow = useMemo(() => rowOfNote(rows, selectedNoteId), [rows, selectedNoteId]);
  const focusedRow = useMemo(() => (focusedKey === null ? -1 : rows.findIndex((r) => r.key === focusedKey)), [rows, focusedKey]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      for (const pinned of [selectedRow, focusedRow]) if (pinned >= 0 && !drawn.includes(pinned)) drawn.push(pinned);
      return drawn.sort((a, b) => a - b);
    },
    [selectedRow, focusedRow],
  );

  // Stable between renders of the same rows: the row offsets are computed
  // again only when these change.
  const estimateSize = useCallback((i: number) => (rows[i].kind === "day" ? DAY_ROW_PX : CARD_ROW_PX), [rows]);
  const getItemKey = useCallback((i: number) => rows[i].key, [rows]);
  const getScrollElement = useCallback(() => listRef.current, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    rangeExtractor,
  });

  // A newly selected note is scrolled into view once it is listed (a route or
  // a copy may select it before the reload that lists it).
  const scrolledTo = useRef<string | null>(null);
  useEffect(() => {
    if (selectedNoteId === null) scrolledTo.current = null;
    if (selectedRow < 0 || scrolledTo.current === selectedNoteId) return;
    scrolledTo.current = selectedNoteId;
    virtualizer.scrollToIndex(selectedRow, { align: "auto" });
  }, [selectedNoteId, selectedRow, virtualizer]);

  const rowKeyOf = (el: EventTarget | null) => (el instanceof Element ? el.closest<HTMLElement>("[data-row-key]")?.dataset.rowKey ?? null : null);
  const onFocus = (e: FocusEvent) => setFocusedKey(rowKeyOf(e.target));
  const onBlur = (e: FocusEvent) => {
    if (!listRef.current?.contains(e.relatedTarget as Node | null)) setFocusedKey(null);
  };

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
      <div className="nl-list" ref={listRef} onFocus={onFocus} onBlur={onBlur}>
        {notes.length === 0 ? (
          <div className="nl-empty">No notes found</div>
        ) : (
          <div className="nl-rows" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = rows[item.index];
              return (
                <div
                  key={row.key}
                  className="nl-row"
                  data-index={item.index}
                  data-row-key={row.key}
                  ref={virtualizer.measureElement}
                  // Placed by `top`, not a transform: a transformed row would
                  // hold its card menu's window-wide layer inside itself.
                  style={{ top: item.start }}
                >
                  {row.kind === "day" ? (
                    <div className="nl-date">{row.label}</div>
                  ) : (
                    // The card times only change with the day: a card redraws
                    // when its own note changes, not on every list change.
                    <NoteCard note={row.note} active={row.note.id === selectedNoteId} now={today} {...handlers} />
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </>
  );
}
