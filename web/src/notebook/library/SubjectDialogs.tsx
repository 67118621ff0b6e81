import { useEffect, useRef, useState } from "react";
import { isComposingEnter } from "../../components/MessageComposer";
import { Dialog } from "../Dialog";

export function RenameSubjectDialog({ name, onCancel, onRename }: { name: string; onCancel: () => void; onRename: (newName: string) => void }) {
  const [text, setText] = useState(name);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <Dialog title="Rename Subject" onClose={onCancel}>
      <div className="confirm-desc">{`Enter a new name for the subject "${name}":`}</div>
      <input
        ref={field}
        className="nb-field"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (isComposingEnter(e.nativeEvent)) return;
          if (e.key === "Enter") {
            e.preventDefault();
            onRename(text);
          } else if (e.key === "Escape") {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <div className="confirm-actions">
        <button type="button" className="confirm-btn cancel" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="confirm-btn nb-btn-primary" onClick={() => onRename(text)}>
          Rename
        </button>
      </div>
    </Dialog>
  );
}

export function DeleteSubjectDialog({ name, onCancel, onDelete }: { name: string; onCancel: () => void; onDelete: (deleteNotes: boolean) => void }) {
  return (
    <Dialog title="Delete Subject" onClose={onCancel}>
      <div className="confirm-desc">{`Are you sure you want to delete the subject "${name}"? Choose whether to keep or delete its notes.`}</div>
      <div className="nb-stacked-actions">
        <button type="button" className="confirm-btn cancel" onClick={() => onDelete(false)}>
          Delete Subject Only (Keep Notes)
        </button>
        <button type="button" className="confirm-btn danger" onClick={() => onDelete(true)}>
          Delete Subject &amp; All Notes
        </button>
        <button type="button" className="confirm-btn cancel" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}
