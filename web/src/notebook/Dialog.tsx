import type { ReactNode } from "react";

// A dialog over the whole window on a dimmed backdrop; a click outside the
// box closes it.
export function Dialog({ title, onClose, children, className }: { title: string; onClose: () => void; children: ReactNode; className?: string }) {
  return (
    <div className="confirm-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className={className ? `confirm-modal ${className}` : "confirm-modal"} role="dialog" aria-label={title}>
        <div className="confirm-title">{title}</div>
        {children}
      </div>
    </div>
  );
}

export function DeleteConfirmDialog({ kind, onCancel, onDelete }: { kind: "note" | "session"; onCancel: () => void; onDelete: () => void }) {
  return (
    <Dialog title={kind === "note" ? "Delete Note" : "Delete Chat"} onClose={onCancel}>
      <div className="confirm-desc">{`Are you sure you want to delete this ${kind}? This action cannot be undone.`}</div>
      <div className="confirm-actions">
        <button type="button" className="confirm-btn cancel" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="confirm-btn danger" onClick={onDelete}>
          Delete
        </button>
      </div>
    </Dialog>
  );
}
