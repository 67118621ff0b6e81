import { useRef } from "react";
import { CardMenu } from "../CardMenu";
import type { LibrarySelection } from "../types";
import type { LibraryCounts } from "./subjects";
import "./LibrarySidebar.css";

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

// A subject entry: its count gives way to the "Folder options" button while
// the pointer is over it; the button opens the folder menu without selecting.
function SubjectItem(props: { name: string; count: number; on: boolean; menuOpen: boolean; onClick: () => void; onOptions: () => void; onRename: () => void; onDelete: () => void; onCloseMenu: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  return (
    <div className={props.on ? "nb-it nb-subject on" : "nb-it nb-subject"} role="button" onClick={props.onClick}>
      <span className="codicon codicon-folder" />
      <span className="nb-it-label">{props.name}</span>
      <span className={props.on ? "nb-cnt a" : "nb-cnt"}>{props.count}</span>
      <button
        ref={button}
        type="button"
        className="nb-folder-btn"
        title="Folder options"
        aria-label="Folder options"
        onClick={(e) => {
          e.stopPropagation();
          props.onOptions();
        }}
      >
        <svg width="12" height="12" viewBox="0 0 16 16" fill="currentColor" aria-hidden>
          <circle cx="3" cy="8" r="1.4" />
          <circle cx="8" cy="8" r="1.4" />
          <circle cx="13" cy="8" r="1.4" />
        </svg>
      </button>
      {props.menuOpen && (
        <CardMenu
          className="nb-folder-menu"
          anchor={button}
          onClose={props.onCloseMenu}
          entries={[{ label: "Rename", onSelect: props.onRename }, "separator", { label: "Delete", danger: true, onSelect: props.onDelete }]}
        />
      )}
    </div>
  );
}

export interface LibrarySidebarProps {
  selection: LibrarySelection;
  subjects: string[];
  counts: LibraryCounts;
  sessionCount: number;
  subjectMenuFor: string | null;
  onChoose: (sel: LibrarySelection) => void;
  onSettings: () => void;
  onSubjectMenu: (name: string | null) => void;
  onRenameSubject: (name: string) => void;
  onDeleteSubject: (name: string) => void;
  // Attributes of a sidebar collapsed out of sight (Full View).
  hidden?: Record<string, string>;
}

export function LibrarySidebar(p: LibrarySidebarProps) {
  const sel = p.selection;
  return (
    <aside className="nb-side" {...p.hidden}>
      <div className="nb-brand">
        <span className="nb-bic">
          <img src="/Zelu_icon_new.png" alt="Zelu" width={16} height={16} />
        </span>
        <span className="nb-bn">Zelu</span>
      </div>
      <div className="nb-sl">Library</div>
      <LibraryItem icon="all-selection" label="All Notes" count={p.counts.all} on={sel === "all"} onClick={() => p.onChoose("all")} />
      <LibraryItem icon="star-full" label="Starred" count={p.counts.starred} on={sel === "starred"} onClick={() => p.onChoose("starred")} />
      {p.subjects.length > 0 && <div className="nb-sl">Subjects</div>}
      {/* However many subjects there are, they scroll here and the entries
          around them stay in reach. */}
      <div className="nb-subjects">
      {p.subjects.map((name) => (
        <SubjectItem
          key={name}
          name={name}
          count={p.counts.bySubject.get(name) ?? 0}
          on={typeof sel === "object" && sel.subject === name}
          menuOpen={p.subjectMenuFor === name}
          onClick={() => p.onChoose({ subject: name })}
          onOptions={() => p.onSubjectMenu(name)}
          onCloseMenu={() => p.onSubjectMenu(null)}
          onRename={() => {
            p.onSubjectMenu(null);
            p.onRenameSubject(name);
          }}
          onDelete={() => {
            p.onSubjectMenu(null);
            p.onDeleteSubject(name);
          }}
        />
      ))}
      </div>
      <div className="nb-sl">Chats</div>
      <LibraryItem icon="comment-discussion" label="All Chats" count={p.sessionCount} on={sel === "chats"} onClick={() => p.onChoose("chats")} />
      <div className="nb-side-bottom">
        <div className="nb-it" role="button" onClick={p.onSettings}>
          <GearIcon />
          <span className="nb-it-label">Settings</span>
        </div>
      </div>
    </aside>
  );
}
