import type { MouseEvent as ReactMouseEvent } from "react";
import { currentWindow, isInsideShell } from "../native";

export interface PopupTitleBarProps {
  title: string;
  onHistory?: () => void;
  onPastChats?: () => void;
}

function stop(e: ReactMouseEvent) {
  e.stopPropagation();
}

export function PopupTitleBar({ title, onHistory, onPastChats }: PopupTitleBarProps) {
  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (isInsideShell()) currentWindow.startDragging().catch(() => {});
  };
  return (
    <div className="popup-titlebar" data-drag-region="" onMouseDown={onMouseDown}>
      {onPastChats ? (
        <button
          type="button"
          className="popup-icon-btn"
          aria-label="Past Chats"
          onMouseDown={stop}
          onClick={(e) => {
            stop(e);
            onPastChats();
          }}
        >
          <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.3">
            <path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" strokeLinejoin="round" />
            <path d="M5 6h6M5 8.2h4" strokeLinecap="round" />
          </svg>
        </button>
      ) : (
        <span className="popup-icon-spacer" />
      )}
      <span className="popup-title">{title}</span>
      {onHistory && (
        <button
          type="button"
          className="popup-icon-btn"
          aria-label="Home"
          onMouseDown={stop}
          onClick={(e) => {
            stop(e);
            onHistory();
          }}
        >
          <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.3">
            <path d="M2.5 7.5 8 3l5.5 4.5V13h-3.5V9.5h-4V13H2.5z" strokeLinejoin="round" />
          </svg>
        </button>
      )}
    </div>
  );
}
