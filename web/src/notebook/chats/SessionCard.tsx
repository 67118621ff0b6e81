import { memo } from "react";
import { ListCard } from "../ListCard";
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
  const { session } = props;
  return (
    <ListCard
      title={session.title || UNTITLED_CHAT}
      active={props.active}
      meta={formatCardTime(session.updated_at, props.now)}
      dataAttributes={{ "data-session-id": session.id }}
      menu={(startRename) => [
        { label: "Open in Chat", icon: "comment-discussion", onSelect: () => props.onOpen(session) },
        "separator",
        { label: "Rename", icon: "edit", onSelect: startRename },
        "separator",
        { label: "Delete", icon: "trash", danger: true, onSelect: () => props.onDelete(session) },
      ]}
      onClick={() => props.onClick(session)}
      onEnter={props.onEnter}
      onDelete={() => props.onDelete(session)}
      onRename={(title) => props.onRename(session, title)}
    />
  );
});
