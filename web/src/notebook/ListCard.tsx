import { useRef, useState, type ReactNode } from "react";
import { CardMenu, MoreButton, type CardMenuEntry } from "./CardMenu";
import { InlineRename, renameResult } from "./InlineRename";

// The layout and behaviour that note cards and conversation cards share: the
// title row with its "More options" menu and inline renaming, the keyboard of
// a focused card, and the card time at the bottom.
export interface ListCardProps {
  title: string;
  active: boolean;
  meta: string;
  dataAttributes: Record<`data-${string}`, string>;
  menu: (startRename: () => void) => CardMenuEntry[];
  onClick: () => void;
  onEnter: () => void;
  onDelete: () => void;
  onRename: (title: string) => void;
  // Shown before the title; told whether the card is being renamed.
  lead?: (renaming: boolean) => ReactNode;
  // Buttons between the title and the "More options" button.
  actions?: ReactNode;
  // Lines between the title row and the card time.
  children?: ReactNode;
}

export function ListCard(props: ListCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState("");
  const startRename = () => {
    setRenameText(props.title);
    setRenaming(true);
  };
  return (
    <div
      className={props.active ? "nl-card on" : "nl-card"}
      tabIndex={0}
      {...props.dataAttributes}
      onClick={props.onClick}
      onKeyDown={(e) => {
        if (renaming || e.target !== e.currentTarget) return;
        if (e.key === "Enter") {
          e.preventDefault();
          props.onEnter();
        } else if (e.key === "Delete" || e.key === "Backspace") {
          e.preventDefault();
          props.onDelete();
        } else if (e.key === "F2") {
          e.preventDefault();
          startRename();
        }
      }}
    >
      <div className="nl-ct">
        {props.lead?.(renaming)}
        {renaming ? (
          <InlineRename
            value={renameText}
            onChange={setRenameText}
            onCommit={() => {
              setRenaming(false);
              const title = renameResult(renameText, props.title);
              if (title !== null) props.onRename(title);
            }}
            onCancel={() => setRenaming(false)}
          />
        ) : (
          <span className="nl-ctitle">{props.title}</span>
        )}
        {props.actions}
        <MoreButton ref={moreButton} onClick={() => setMenuOpen((o) => !o)} />
        {menuOpen && <CardMenu entries={props.menu(startRename)} anchor={moreButton} onClose={() => setMenuOpen(false)} />}
      </div>
      {props.children}
      <div className="nl-meta">{props.meta}</div>
    </div>
  );
}
