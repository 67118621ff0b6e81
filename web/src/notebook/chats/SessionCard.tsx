import { memo, useState } from "react";
import { CardMenu, MoreButton, type CardMenuEntry } from "../CardMenu";
import { InlineRename, renameResult } from "../InlineRename";
import { formatCardTime } from "../notes/dates";
import type { ChatSession } from "../types";

export const UNTITLED_CHAT = "Untitled Chat";

export interface SessionCardProps {
  session: ChatSession;
  active: boolean;
  now: number;
  onClick: (session: ChatSession) => void;
  onDelete: (session: ChatSession) => void;
  onRename: (session: ChatSession, title: string) => void;
  onOpen: (session: ChatSession) => void;
  onEnter: () => void;
}

export const SessionCard = memo(function SessionCard(props: SessionCardProps) {
  const { session, active } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState("");
  const currentTitle = session.title || UNTITLED_CHAT;
  const startRename = () => {
    setRenameText(currentTitle);
    setRenaming(true);
  };
  const menu: CardMenuEntry[] = [
    { label: "Open in Chat", icon: "comment-discussion", onSelect: () => props.onOpen(session) },
    "separator",
    { label: "Rename", icon: "edit", onSelect: startRename },
    "separator",
    { label: "Delete", icon: "trash", danger: true, onSelect: () => props.onDelete(session) },
  ];
  return (
    <div
      className={active ? "nl-card on" : "nl-card"}
      tabIndex={0}
      data-session-id={session.id}
      onClick={() => props.onClick(session)}
      onKeyDown={(e) => {
        if (renaming || e.target !== e.currentTarget) return;
        if (e.key === "Enter") {
          e.preventDefault();
          props.onEnter();
        } else if (e.key === "Delete" || e.key === "Backspace") {
          e.preventDefault();
          props.onDelete(session);
        } else if (e.key === "F2") {
          e.preventDefault();
          startRename();
        }
      }}
    >
      <div className="nl-ct">
        {renaming ? (
          <InlineRename
            value={renameText}
            onChange={setRenameText}
            onCommit={() => {
              setRenaming(false);
              const title = renameResult(renameText, currentTitle);
              if (title !== null) props.onRename(session, title);
            }}
            onCancel={() => setRenaming(false)}
          />
        ) : (
          <span className="nl-ctitle">{currentTitle}</span>
        )}
        <MoreButton onClick={() => setMenuOpen((o) => !o)} />
        {menuOpen && <CardMenu entries={menu} onClose={() => setMenuOpen(false)} />}
      </div>
      <div className="nl-meta">{formatCardTime(session.updated_at, props.now)}</div>
    </div>
  );
});
