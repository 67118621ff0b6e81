import { Fragment } from "react";

export type CardMenuEntry = "separator" | { label: string; icon: string; iconStyle?: React.CSSProperties; danger?: boolean; onSelect: () => void };

// A card's drop-down menu; the layer under it takes the next click anywhere
// in the window and closes it.
export function CardMenu({ entries, onClose }: { entries: CardMenuEntry[]; onClose: () => void }) {
  return (
    <>
      <div
        className="nc-menu-overlay"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      />
      <div className="nc-menu" role="menu" onClick={(e) => e.stopPropagation()}>
        {entries.map((entry, i) =>
          entry === "separator" ? (
            <div key={i} className="nc-menu-sep" />
          ) : (
            <Fragment key={i}>
              <div
                className={entry.danger ? "nc-mi d" : "nc-mi"}
                role="menuitem"
                onClick={() => {
                  onClose();
                  entry.onSelect();
                }}
              >
                <span className={`codicon codicon-${entry.icon}`} style={entry.iconStyle} />
                <span>{entry.label}</span>
              </div>
            </Fragment>
          ),
        )}
      </div>
    </>
  );
}

export function MoreButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      className="nc-more-btn"
      title="More options"
      aria-label="More options"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      <svg width="12" height="12" viewBox="0 0 16 16" fill="currentColor" aria-hidden>
        <circle cx="3" cy="8" r="1.4" />
        <circle cx="8" cy="8" r="1.4" />
        <circle cx="13" cy="8" r="1.4" />
      </svg>
    </button>
  );
}
