import { useCallback, useRef } from "react";
import type { ChatSession } from "../../components/records";
import { invoke } from "../../native";
import { newChatReset, openSession } from "../sessionActions";
import type { PopupStore } from "../usePopupState";
import { filterSessions, groupSessionsByDate, sessionTimeLabel, type SessionDateGroups } from "./dateGroups";
import { PastChatSessionRow } from "./PastChatSessionRow";
import "./PastChatsPanel.css";

const GROUPS: Array<[keyof SessionDateGroups, string]> = [
  ["today", "Today"],
  ["yesterday", "Yesterday"],
  ["thisWeek", "Previous 7 Days"],
  ["older", "Older"],
];

export function PastChatsPanel({ popup }: { popup: PopupStore }) {
  const { sessions, sessionSearch, sessionId, setSessionSearch } = popup;
  const store = useRef(popup);
  store.current = popup;

  const onSelect = useCallback((session: ChatSession) => void openSession(store.current, session), []);
  const onDelete = useCallback((session: ChatSession) => {
    invoke("delete_chat_session", { sessionId: session.id }).then(
      () => store.current.setSessions((list) => list.filter((s) => s.id !== session.id)),
      (err) => console.error("Failed to delete session:", err),
    );
  }, []);

  const now = Date.now();
  const shown = filterSessions(sessions, sessionSearch);
  const groups = groupSessionsByDate(shown, now);

  return (
    <div className="pc-panel" onMouseDown={(e) => e.stopPropagation()}>
      <div className="pc-header">
        <div className="pc-search">
          <svg className="pc-search-icon" width="12" height="12" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.4">
            <circle cx="6" cy="6" r="4" />
            <path d="m9.2 9.2 3 3" strokeLinecap="round" />
          </svg>
          <input
            className="pc-search-input"
            value={sessionSearch}
            placeholder="Search chats..."
            spellCheck={false}
            onChange={(e) => setSessionSearch(e.target.value)}
          />
          {sessionSearch !== "" && (
            <button type="button" className="pc-search-clear" aria-label="Clear search" onClick={() => setSessionSearch("")}>
              ✕
            </button>
          )}
        </div>
        <button type="button" className="pc-new" onClick={() => newChatReset(store.current)}>
          <span className="pc-new-plus">+</span> New Chat
        </button>
      </div>
      <div className="pc-list">
        {sessions.length === 0 ? (
          <div className="pc-empty">No past chats yet.</div>
        ) : shown.length === 0 ? (
          <div className="pc-empty">No chats match "{sessionSearch}"</div>
        ) : (
          GROUPS.map(([key, label]) =>
            groups[key].length === 0 ? null : (
              <div key={key} className="pc-group">
                <div className="pc-group-label">{label}</div>
                {groups[key].map((s) => (
                  <PastChatSessionRow
                    key={s.id}
                    session={s}
                    isActive={s.id === sessionId}
                    timeLabel={sessionTimeLabel(s.updated_at, now)}
                    onSelect={onSelect}
                    onDelete={onDelete}
                  />
                ))}
              </div>
            ),
          )
        )}
      </div>
    </div>
  );
}
