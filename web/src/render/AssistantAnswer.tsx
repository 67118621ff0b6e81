import { memo } from "react";
import "./AssistantAnswer.css";
import { invoke } from "../native";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { actionLabel, extractTrailers } from "./trailers";

export interface AnswerNote {
  id: string;
  title?: string | null;
}

export interface AssistantAnswerProps {
  id: string;
  content: string;
  notes: AnswerNote[];
  onSelectNote: (id: string) => void;
}

function BookIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
      <path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20" />
      <path d="M6.5 2H20v20H6.5A2.5 2.5 0 0 1 4 19.5v-15A2.5 2.5 0 0 1 6.5 2z" />
    </svg>
  );
}

export const AssistantAnswer = memo(function AssistantAnswer({ id, content, notes, onSelectNote }: AssistantAnswerProps) {
  const { text, sources, action } = extractTrailers(content);
  const runAction = () => {
    if (!action) return;
    invoke("execute_system_action", { actionType: action.type, payload: action.payload }).catch((err) =>
      console.error("System action failed:", err),
    );
  };
  const sourceNotes = sources
    .map((sid) => notes.find((n) => n.id === sid))
    .filter((n): n is AnswerNote => n !== undefined);

  return (
    <div className="assistant-answer">
      <img className="assistant-answer-icon" src="/Zelu_icon_new.png" alt="Zelu" width={28} height={28} />
      <div className="chat-message-assistant-body" data-message-id={id}>
        <div className="md-body">
          <AnswerMarkdown text={text} />
        </div>
        {action && (
          // What the action will open is shown before it is clicked.
          <div className="assistant-action">
            <button type="button" className="assistant-action-button" onClick={runAction}>
              {actionLabel(action.type)}
            </button>
            <span className="assistant-action-payload">{action.payload}</span>
          </div>
        )}
        {sources.length > 0 && notes.length > 0 && (
          <div className="assistant-sources">
            <div className="assistant-sources-header">Sources</div>
            <div className="assistant-sources-list">
              {sourceNotes.map((note, i) => (
                <button key={`${note.id}-${i}`} type="button" className="assistant-source" onClick={() => onSelectNote(note.id)}>
                  <BookIcon />
                  <span>{note.title || "Untitled Note"}</span>
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
    </div>
  );
});
