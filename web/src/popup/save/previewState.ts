// What this page knows about its messages beyond their stored rows: the id a
// message was first shown under before the store gave it one, and for note
// previews the edits made in a card (the store keeps the draft as first
// returned) and which preview each note was saved from (the store marks the
// newest unsaved preview of the session, which need not be the one
// confirmed). All are laid over a conversation each time it is read from the
// store, so a re-read shows the messages and cards as the user left them.

import type { PreviewField } from "../../components/save/NotePreviewCard";

export type { PreviewField };

interface PreviewEdits {
  title?: string;
  subject?: string;
  content?: string;
}

export interface PreviewFields {
  id: string;
  role: string;
  content: string;
  previewTitle?: string | null;
  previewSubject?: string | null;
  savedNoteId?: string | null;
}

export class PreviewState {
  private edits = new Map<string, PreviewEdits>();
  private savedFrom = new Map<string, string>(); // note id -> preview message id
  private savedAs = new Map<string, string>(); // preview message id -> note id
  private shownAs = new Map<string, string>(); // stored message id -> id on screen
  private writing = new Map<string, Promise<unknown>>(); // id on screen -> its first write

  // A message this page showed before the store gave it an id of its own:
  // a re-read shows it under the id it already has on screen, so its card
  // keeps its state.
  recordStored(storedId: string, screenId: string): void {
    if (storedId !== screenId) this.shownAs.set(storedId, screenId);
  }

  // The id the store knows a message shown under `screenId` by.
  storedIdOf(screenId: string): string {
    for (const [stored, shown] of this.shownAs) if (shown === screenId) return stored;
    return screenId;
  }

  // A message shown under `screenId` whose first write is under way.
  recordWriting(screenId: string, write: Promise<unknown>): void {
    this.writing.set(screenId, write);
    void write.finally(() => {
      if (this.writing.get(screenId) === write) this.writing.delete(screenId);
    });
  }

  // The stored id, once the message's first write (if under way) has answered.
  async storedIdOnceWritten(screenId: string): Promise<string> {
    await this.writing.get(screenId)?.catch(() => undefined);
    return this.storedIdOf(screenId);
  }

  recordEdit(messageId: string, field: PreviewField, value: string): void {
    this.edits.set(messageId, { ...this.edits.get(messageId), [field]: value });
  }

  // A discarded card: its edits are gone; the stored row shows again as first returned.
  forget(messageId: string): void {
    this.edits.delete(messageId);
  }

  recordSaved(messageId: string, noteId: string): void {
    this.savedFrom.set(noteId, messageId);
    this.savedAs.set(messageId, noteId);
  }

  // The message as this page last showed it.
  apply<M extends PreviewFields>(row: M): M {
    const screenId = this.shownAs.get(row.id);
    const message = screenId ? { ...row, id: screenId } : row;
    if (message.role !== "note_preview") return message;
    let out = message;
    const e = this.edits.get(message.id);
    if (e) {
      out = { ...out };
      if (e.title !== undefined) out.previewTitle = e.title;
      if (e.subject !== undefined) out.previewSubject = e.subject;
      if (e.content !== undefined) out.content = e.content;
    }
    const mine = this.savedAs.get(message.id);
    const stored = message.savedNoteId || undefined;
    if (mine !== undefined) {
      if (stored !== mine) out = { ...out, savedNoteId: mine };
    } else if (stored !== undefined) {
      const owner = this.savedFrom.get(stored);
      // Marked in the store for a note that this page saved from another card.
      if (owner !== undefined && owner !== message.id) out = { ...out, savedNoteId: undefined };
    }
    return out;
  }
}

// One per page: every conversation this page reads goes through it.
export const previewState = new PreviewState();
