import { useState } from "react";
import { Dialog } from "../Dialog";

export const NO_SUBJECT_ENTRY = "[Uncategorized / No Subject]";

// The subject a move or copy gives: the typed or chosen name trimmed, or
// none for "[Uncategorized / No Subject]" / an empty field.
export function moveCopyTargetSubject(target: string): string | null {
  const t = target.trim();
  return t === "" ? null : t;
}

export function MoveCopyDialog({
  mode,
  subjects,
  target,
  onTargetChange,
  onCancel,
  onConfirm,
}: {
  mode: "move" | "copy";
  subjects: string[];
  target: string;
  onTargetChange: (t: string) => void;
  onCancel: () => void;
  onConfirm: () => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    await onConfirm();
  };
  return (
    <Dialog title={mode === "move" ? "Move Note to Subject" : "Copy Note to Subject"} onClose={onCancel} className="nb-movecopy">
      <div className="confirm-desc">Choose a target subject folder for this note.</div>
      <div className="nb-subject-listbox" role="listbox">
        <div className={target === "" ? "nb-subject-option on" : "nb-subject-option"} role="option" aria-selected={target === ""} onClick={() => onTargetChange("")}>
          <span className="codicon codicon-circle-slash" />
          <span>{NO_SUBJECT_ENTRY}</span>
        </div>
        {subjects.map((s) => (
          <div key={s} className={target === s ? "nb-subject-option on" : "nb-subject-option"} role="option" aria-selected={target === s} onClick={() => onTargetChange(s)}>
            <span className="codicon codicon-folder" />
            <span>{s}</span>
          </div>
        ))}
      </div>
      <label className="nb-field-label">
        Or Enter Target / New Subject:
        <input
          className="nb-field"
          placeholder="Type new or select above..."
          value={target}
          onChange={(e) => onTargetChange(e.target.value)}
        />
      </label>
      <div className="confirm-actions">
        <button type="button" className="confirm-btn cancel" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="confirm-btn nb-btn-blue" disabled={busy} onClick={() => void confirm()}>
          {mode === "move" ? "Move" : "Copy"}
        </button>
      </div>
    </Dialog>
  );
}
