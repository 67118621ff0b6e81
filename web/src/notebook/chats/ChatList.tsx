import { useMemo } from "react";
import { groupSessionsByAge } from "../notes/dates";
import { useToday } from "../notes/useToday";
import type { ChatSession } from "../types";
import { SessionCard, type SessionCardProps } from "./SessionCard";

export interface ChatListProps extends Omit<SessionCardProps, "session" | "active" | "now"> {
  sessions: ChatSession[];
  openSessionId: string | null;
  onNewChat: () => void;
}

export function ChatList(props: ChatListProps) {
  const { sessions, openSessionId, onNewChat, ...handlers } = props;
  const today = useToday();
  const groups = useMemo(() => groupSessionsByAge(sessions, today), [sessions, today]);
  return (
    <>
      <div className="nl-top">
        <span className="nl-title">Conversations</span>
        <button type="button" className="nl-btn" title="New Chat" aria-label="New Chat" onClick={onNewChat}>
          <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden>
            <path d="M8 3v10M3 8h10" strokeLinecap="round" />
          </svg>
        </button>
      </div>
      <div className="nl-list">
        {sessions.length === 0 ? (
          <div className="nl-empty">No conversations yet</div>
        ) : (
          groups.map((g) => (
            <div className="nl-group" key={g.label}>
              <div className="nl-date">{g.label}</div>
              {g.items.map((s) => (
                <SessionCard key={s.id} session={s} active={s.id === openSessionId} now={today} {...handlers} />
              ))}
            </div>
          ))
        )}
      </div>
    </>
  );
}
