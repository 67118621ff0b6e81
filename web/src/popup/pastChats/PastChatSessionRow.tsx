import { memo } from "react";
import type { ChatSession } from "../../components/records";

export interface PastChatSessionRowProps {
  session: ChatSession;
  isActive: boolean;
  timeLabel: string;
  onSelect: (session: ChatSession) => void;
  onDelete: (session: ChatSession) => void;
}

function Row({ session, isActive, timeLabel, onSelect, onDelete }: PastChatSessionRowProps) {
  return (
    <div
      className={isActive ? "pc-row active" : "pc-row"}
      role="button"
      tabIndex={0}
      onClick={() => onSelect(session)}
      onKeyDown={(e) => {
        if (e.key === "Enter") onSelect(session);
      }}
    >
      <span className="pc-row-title">{session.title || "Untitled Chat"}</span>
      <span className="pc-row-end">
        <span className="pc-row-time">{timeLabel}</span>
        {!isActive && (
          <button
            type="button"
            className="pc-row-delete"
            title="Delete Chat"
            aria-label="Delete Chat"
            onClick={(e) => {
              e.stopPropagation();
              onDelete(session);
            }}
          >
            <svg width="13" height="13" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.3">
              <path d="M2.5 4h9M5.5 4V2.5h3V4M3.5 4l.6 7.5h5.8l.6-7.5M6 6.2v3.6M8 6.2v3.6" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        )}
      </span>
    </div>
  );
}

export const PastChatSessionRow = memo(Row);
