import { useEffect, useRef } from "react";
import { isComposingEnter } from "../components/MessageComposer";

// The in-place title field of a card. Enter or leaving the field commits,
// Escape cancels; keys and clicks stay inside the field.
export function InlineRename({ value, onChange, onCommit, onCancel }: { value: string; onChange: (v: string) => void; onCommit: () => void; onCancel: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit();
    else onCancel();
  };
  return (
    <input
      ref={ref}
      className="nl-rename-input"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        // Enter and Escape during an input-method composition belong to it.
        if (isComposingEnter(e.nativeEvent)) return;
        if (e.key === "Enter") {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    />
  );
}

// The rename text to store, or null when nothing should be stored.
export function renameResult(text: string, current: string): string | null {
  const t = text.trim();
  return t !== "" && t !== current ? t : null;
}
