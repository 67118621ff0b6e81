// What the editor's AI tools (selection toolbar, insert menu, title
// suggestion) get from the editor.

import type { AiSettings } from "../../selection/aiSettings";

export type { AiSettings };

export interface HeldNoteRef {
  id: string;
  title: string;
}

export interface EditorApi {
  editor(): HTMLElement | null;
  // The note whose content is in the editor, with its current title.
  heldNote(): HeldNoteRef | null;
  isBusy(): boolean;
  // The AI-busy flag belongs to one request at a time: only the request that
  // set it can clear it, and switching notes clears it for everyone.
  beginBusy(): symbol;
  endBusy(token: symbol): void;
  ownsBusy(token: symbol): boolean;
  saveSoon(): void;
  flushChanges(): void;
  // Cleans the editor and stores it under `noteId`, only while the editor
  // still holds that note; then reloads the notes list.
  storeAfterAi(noteId: string, title: string, failureText: string): Promise<void>;
  // Puts a snapshot back, only while the editor still holds `noteId`.
  restoreSnapshot(noteId: string, html: string): boolean;
  showToast(message: string, undoContent: string | null, noteId: string): void;
  ai(): AiSettings;
  // Resets of the AI tools, run when another note is selected.
  registerClear(key: string, fn: () => void): void;
  // Renders at once the formulas and plots not rendered yet, for what reads
  // the note's text as shown.
  renderWidgets(): void;
}
