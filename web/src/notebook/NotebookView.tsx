import { useEffect, useMemo, useState } from "react";
import { invoke } from "../native";

export interface NoteSummary {
  id: string;
  subject?: string | null;
  starred?: boolean;
  title?: string | null;
}

interface ChatSession {
  id: string;
}

export interface NotebookViewProps {
  notes: NoteSummary[];
  selectedNoteId: string | null;
  onSelectNote: (id: string | null) => void;
  onSettings: () => void;
}

type LibrarySelection = "all" | "starred" | "chats" | { subject: string };

function LibraryItem(props: { icon: string; label: string; count?: number; on: boolean; onClick: () => void }) {
  return (
    <div className={props.on ? "nb-it on" : "nb-it"} role="button" onClick={props.onClick}>
      <span className={`codicon codicon-${props.icon}`} />
      <span className="nb-it-label">{props.label}</span>
      {props.count !== undefined && <span className={props.on ? "nb-cnt a" : "nb-cnt"}>{props.count}</span>}
    </div>
  );
}

function GearIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.2" aria-hidden>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
    </svg>
  );
}

export function NotebookView({ notes, selectedNoteId, onSelectNote, onSettings }: NotebookViewProps) {
  const [library, setLibrary] = useState<LibrarySelection>("all");
  const [sessions, setSessions] = useState<ChatSession[]>([]);

  useEffect(() => {
    invoke<ChatSession[]>("get_chat_sessions")
      .then((s) => setSessions(Array.isArray(s) ? s : []))
      .catch((err) => console.error("Failed to load notebook data", err));
    const onScroll = () => {
      if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
    };
    window.addEventListener("scroll", onScroll);
    return () => window.removeEventListener("scroll", onScroll);
  }, []);

  const subjects = useMemo(() => {
    const names = new Set<string>();
    for (const n of notes) if (n.subject && n.subject.trim() !== "") names.add(n.subject);
    return [...names].sort((a, b) => a.localeCompare(b));
  }, [notes]);

  const choose = (sel: LibrarySelection) => {
    setLibrary(sel);
    onSelectNote(null);
  };
  const isSubject = (name: string) => typeof library === "object" && library.subject === name;
  const chatsMode = library === "chats";

  return (
    <div className="nb">
      <aside className="nb-side">
        <div className="nb-brand">
          <span className="nb-bic">
            <img src="/Zelu_icon_new.png" alt="Zelu" width={16} height={16} />
          </span>
          <span className="nb-bn">Zelu</span>
        </div>
        <div className="nb-sl">Library</div>
        <LibraryItem icon="all-selection" label="All Notes" count={notes.length} on={library === "all"} onClick={() => choose("all")} />
        <LibraryItem
          icon="star-full"
          label="Starred"
          count={notes.filter((n) => n.starred).length}
          on={library === "starred"}
          onClick={() => choose("starred")}
        />
        {subjects.length > 0 && <div className="nb-sl">Subjects</div>}
        {subjects.map((name) => (
          <LibraryItem
            key={name}
            icon="folder"
            label={name}
            count={notes.filter((n) => n.subject === name).length}
            on={isSubject(name)}
            onClick={() => choose({ subject: name })}
          />
        ))}
        <div className="nb-sl">Chats</div>
        <LibraryItem icon="comment-discussion" label="All Chats" count={sessions.length} on={chatsMode} onClick={() => choose("chats")} />
        <div className="nb-side-bottom">
          <div className="nb-it" role="button" onClick={onSettings}>
            <GearIcon />
            <span className="nb-it-label">Settings</span>
          </div>
        </div>
      </aside>
      <section className="nl" />
      <main className={chatsMode ? "nd chats-mode" : "nd"}>
        {!chatsMode && selectedNoteId === null && <div className="nd-empty">Select a note to view</div>}
      </main>
    </div>
  );
}
