import { forwardRef, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { menuPosition, type MenuPosition } from "./menuPosition";

export type CardMenuEntry = "separator" | { label: string; icon?: string; iconStyle?: React.CSSProperties; danger?: boolean; onSelect: () => void };

// A drop-down menu under its button; the layer under it takes the next click
// anywhere in the window and closes it. Both are drawn at the window's root,
// not inside the card: a card with a backdrop blur (the selected one) or a
// scrolling column would otherwise hold the window-wide layer inside itself
// and let the cards after it paint over the menu.
export function CardMenu({
  entries,
  onClose,
  anchor,
  className,
}: {
  entries: CardMenuEntry[];
  onClose: () => void;
  anchor: RefObject<HTMLElement>;
  className?: string;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<MenuPosition | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const a = anchor.current?.getBoundingClientRect();
    const m = menu.current;
    if (!a || !m) return;
    setPos(menuPosition(a, { width: m.offsetWidth, height: m.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor]);

  // The menu is placed once; a resized window would leave it beside its card.
  useEffect(() => {
    const close = () => closeRef.current();
    window.addEventListener("resize", close);
    return () => window.removeEventListener("resize", close);
  }, []);

  return createPortal(
    <>
      <div
        className="nc-menu-overlay"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      />
      <div
        ref={menu}
        className={className ? `nc-menu ${className}` : "nc-menu"}
        role="menu"
        // Measured unseen first, then placed.
        style={pos ? { top: pos.top, left: pos.left } : { top: 0, left: 0, visibility: "hidden" }}
        onClick={(e) => e.stopPropagation()}
      >
        {entries.map((entry, i) =>
          entry === "separator" ? (
            <div key={i} className="nc-menu-sep" />
          ) : (
            <div
              key={i}
              className={entry.danger ? "nc-mi d" : "nc-mi"}
              role="menuitem"
              onClick={() => {
                onClose();
                entry.onSelect();
              }}
            >
              {entry.icon !== undefined && <span className={`codicon codicon-${entry.icon}`} style={entry.iconStyle} />}
              <span>{entry.label}</span>
            </div>
          ),
        )}
      </div>
    </>,
    document.body,
  );
}

export const MoreButton = forwardRef<HTMLButtonElement, { onClick: () => void }>(function MoreButton({ onClick }, ref) {
  return (
    <button
      ref={ref}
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
});
