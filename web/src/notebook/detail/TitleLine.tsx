import { useEffect, useRef } from "react";
import { isComposingEnter } from "../../components/MessageComposer";

export const TITLE_SAVE_DELAY_MS = 400;

// The note's editable title. It is created anew for each note, and every
// save it asks for is bound to that note.
export function TitleLine({ titleText, onInput, onSave }: { titleText: string; onInput: (text: string) => void; onSave: (text: string) => void }) {
  const ref = useRef<HTMLHeadingElement>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef<{ text: string; save: (t: string) => void }>({ text: titleText, save: onSave });
  latest.current.save = onSave;

  useEffect(() => {
    const el = ref.current;
    if (el && document.activeElement !== el && el.textContent !== titleText) el.textContent = titleText;
  }, [titleText]);

  // A save still pending when the line goes is made at once.
  useEffect(
    () => () => {
      if (pending.current !== null) {
        clearTimeout(pending.current);
        pending.current = null;
        latest.current.save(latest.current.text);
      }
    },
    [],
  );

  const text = () => ref.current?.textContent ?? "";
  const cancelPending = () => {
    if (pending.current !== null) clearTimeout(pending.current);
    pending.current = null;
  };

  return (
    <h1
      ref={ref}
      className="nd-title"
      // Plain text only: a paste never brings markup into the live page.
      contentEditable="plaintext-only"
      suppressContentEditableWarning
      spellCheck={false}
      data-placeholder="Untitled Note"
      onInput={() => {
        const t = text();
        latest.current.text = t;
        onInput(t);
        cancelPending();
        pending.current = setTimeout(() => {
          pending.current = null;
          latest.current.save(t);
        }, TITLE_SAVE_DELAY_MS);
      }}
      onBlur={() => {
        cancelPending();
        const t = text();
        latest.current.text = t;
        onInput(t);
        onSave(t);
      }}
      onKeyDown={(e) => {
        // The Enter that confirms an input-method composition stays with it.
        if (e.key === "Enter" && !isComposingEnter(e.nativeEvent)) {
          e.preventDefault();
          ref.current?.blur();
        }
      }}
    />
  );
}
