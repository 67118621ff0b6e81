// The floating panel that shows the answer to a question about a selection
// or an insert position.
import type { MouseEvent } from "react";
import { AnswerMarkdown } from "../../render";
import type { Anchor } from "./SelectionTools";

export function AnswerHeader({ answer, onDismiss }: { answer: string; onDismiss: () => void }) {
  return (
    <div className="ai-answer-header">
      <img src="/Zelu_icon_new.png" alt="" width={16} height={16} />
      <span className="ai-answer-name">Zelu</span>
      <span className="ai-answer-actions">
        <button type="button" onClick={() => void navigator.clipboard.writeText(answer).catch(() => {})}>
          Copy
        </button>
        <button type="button" onClick={onDismiss}>
          Dismiss
        </button>
      </span>
    </div>
  );
}

const stop = (e: MouseEvent) => e.stopPropagation();

export function AnswerPanel(props: { anchor: Anchor; answer: string; waiting?: boolean; onDismiss: () => void }) {
  const { anchor, answer, waiting, onDismiss } = props;
  const left = Math.max(16, Math.min(anchor.left, window.innerWidth - 416));
  const maxHeight =
    anchor.top !== undefined ? window.innerHeight - anchor.top - 24 : window.innerHeight - (anchor.bottom ?? 0) - 24;
  return (
    <div
      className="ai-answer-panel"
      style={{ left, top: anchor.top, bottom: anchor.bottom, maxHeight }}
      onMouseDown={stop}
      onMouseUp={stop}
    >
      <AnswerHeader answer={answer} onDismiss={onDismiss} />
      <div className="ai-answer-body">
        {answer === "" && waiting ? (
          <div className="ai-processing">
            <span className="ai-spin">⟳</span> Thinking...
          </div>
        ) : (
          <AnswerMarkdown text={answer} />
        )}
      </div>
    </div>
  );
}
