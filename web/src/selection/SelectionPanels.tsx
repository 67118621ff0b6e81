// The floating pieces of the selection tools: the toolbar with its
// instruction box (the note's adds its formatting row and media above and
// beside it) and the panel that shows the answer to a question.
import { forwardRef, useEffect, type MouseEvent } from "react";
import { AnswerMarkdown, warmAnswerRenderer } from "../render";
import { copyText } from "./copy";
import { roomBelowAnchor, type Anchor } from "./placement";
import "./selection.css";

const stop = (e: MouseEvent) => e.stopPropagation();

export function AnswerHeader({ answer, onDismiss }: { answer: string; onDismiss: () => void }) {
  return (
    <div className="ai-sel-answer-header">
      <img src="/Zelu_icon_new.png" alt="" width={14} height={14} />
      <span className="ai-sel-answer-name"> Zelu</span>
      <span className="ai-sel-answer-actions">
        <button type="button" className="ai-sel-answer-btn" onClick={() => void copyText(answer)}>
          Copy
        </button>
        <button type="button" className="ai-sel-answer-btn" onClick={onDismiss}>
          Dismiss
        </button>
      </span>
    </div>
  );
}

export function AnswerPanel(props: { anchor: Anchor; answer: string; waiting: boolean; onDismiss: () => void }) {
  const { anchor, answer, waiting, onDismiss } = props;
  const left = Math.max(16, Math.min(anchor.left, window.innerWidth - 416));
  return (
    <div
      className="ai-sel-answer"
      style={{ position: "fixed", left, top: anchor.top, bottom: anchor.bottom, maxHeight: roomBelowAnchor(anchor, window.innerHeight, 24) }}
      onMouseDown={stop}
      onMouseUp={stop}
    >
      <AnswerHeader answer={answer} onDismiss={onDismiss} />
      <div className="ai-sel-answer-body md-body">
        {answer === "" && waiting ? (
          <div className="ai-sel-waiting">
            <span className="ai-spin">⟳</span> Thinking...
          </div>
        ) : (
          <AnswerMarkdown text={answer} />
        )}
      </div>
    </div>
  );
}

export interface InstructionBoxProps {
  value: string;
  onChange: (value: string) => void;
  onSubmit: () => void;
  onEscape: () => void;
  // Delete or Backspace while the box is empty (the note's delete of the
  // highlighted text); absent elsewhere.
  onDeleteEmpty?: () => void;
  onFocus?: () => void;
  // Grows with its text up to 120 px (the note's box).
  grow?: boolean;
}

export const InstructionBox = forwardRef<HTMLTextAreaElement, InstructionBoxProps>(function InstructionBox(props, ref) {
  // Its answer is shown by the renderer: have it ready by then.
  useEffect(() => warmAnswerRenderer(), []);
  return (
    <textarea
      ref={ref}
      className="ai-sel-input"
      rows={1}
      autoFocus
      placeholder="Edit or ask about selection…"
      value={props.value}
      onFocus={props.onFocus}
      onChange={(e) => {
        props.onChange(e.target.value);
        if (props.grow) {
          e.target.style.height = "auto";
          e.target.style.height = `${Math.min(120, e.target.scrollHeight)}px`;
        }
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          props.onSubmit();
        } else if (e.key === "Escape") {
          props.onEscape();
        } else if ((e.key === "Delete" || e.key === "Backspace") && props.value === "" && props.onDeleteEmpty) {
          e.preventDefault();
          props.onDeleteEmpty();
        }
      }}
    />
  );
});

export function SubmitButton({ disabled, onClick }: { disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="ai-sel-submit" disabled={disabled} onClick={onClick}>
      <img src="/Zelu_icon_new.png" alt="" width={14} height={14} /> AI
    </button>
  );
}

export function Processing() {
  return (
    <div className="ai-sel-waiting">
      <span className="ai-spin">⟳</span> Processing...
    </div>
  );
}

// The reduced toolbar of answers and preview cards: the instruction box and
// the submit button, scrolling when the window is short.
export const ReducedToolbar = forwardRef<
  HTMLTextAreaElement,
  { anchor: Anchor; processing: boolean; hasKey: boolean } & Omit<InstructionBoxProps, "grow" | "onDeleteEmpty" | "onFocus">
>(function ReducedToolbar({ anchor, processing, hasKey, ...box }, ref) {
  return (
    <div
      className="ai-sel-toolbar ai-sel-reduced"
      style={{ position: "fixed", left: anchor.left, top: anchor.top, bottom: anchor.bottom, maxHeight: roomBelowAnchor(anchor, window.innerHeight, 20) }}
      onMouseDown={stop}
      onMouseUp={stop}
    >
      {processing ? (
        <Processing />
      ) : (
        <div className="ai-sel-box">
          <InstructionBox ref={ref} {...box} />
          <SubmitButton disabled={!hasKey} onClick={box.onSubmit} />
        </div>
      )}
    </div>
  );
});

