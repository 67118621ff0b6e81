export interface NotebookToastState {
  message: string;
  undoContent: string | null;
  // The note that was selected when the toast was raised; Undo writes there only.
  noteId: string | null;
  key: number;
}

export const TOAST_MS = 5000;
export const TOAST_EXIT_MS = 200;

// Whether Undo may run now: only while the toast's own note is selected and
// its content is the one in the detail.
export function undoAllowed(toast: Pick<NotebookToastState, "undoContent" | "noteId">, selectedNoteId: string | null, takenNoteId: string | null): boolean {
  return !!toast.undoContent && toast.noteId !== null && toast.noteId === selectedNoteId && toast.noteId === takenNoteId;
}

export function NotebookToast({ toast, leaving, canUndo, onUndo }: { toast: NotebookToastState; leaving: boolean; canUndo: boolean; onUndo: () => void }) {
  return (
    <div className={leaving ? "ai-sel-toast hiding" : "ai-sel-toast"} role="status">
      <span>{toast.message}</span>
      {canUndo && (
        <button type="button" className="ai-sel-toast-undo" onClick={onUndo}>
          Undo
        </button>
      )}
    </div>
  );
}
