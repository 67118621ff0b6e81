import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { emit, invoke, subscribe } from "../native";
import { MIN_CAPTURE_SIZE, spanRect, toPhysical, type OverlaySelection } from "./capture";

type Mode = "idle" | "dragging" | "capturing";

const ACCENT = "#7c6ff7";
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const pill: CSSProperties = {
  position: "absolute",
  top: 18,
  left: "50%",
  transform: "translateX(-50%)",
  display: "flex",
  alignItems: "center",
  gap: 8,
  padding: "7px 18px",
  borderRadius: 99,
  backdropFilter: "blur(16px)",
  WebkitBackdropFilter: "blur(16px)",
  pointerEvents: "none",
  whiteSpace: "nowrap",
  fontSize: 12,
};

function CrosshairIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 13 13" fill="none" stroke="currentColor" strokeWidth="1.2" aria-hidden>
      <circle cx="6.5" cy="6.5" r="3" />
      <path d="M6.5 0.5v2M6.5 10.5v2M0.5 6.5h2M10.5 6.5h2" />
    </svg>
  );
}

export function CaptureOverlay() {
  const [mode, setMode] = useState<Mode>("idle");
  const [selection, setSelection] = useState<OverlaySelection | null>(null);
  const [fading, setFading] = useState(false);
  const dragStart = useRef({ x: 0, y: 0 });
  const modeRef = useRef<Mode>("idle");
  const fadingRef = useRef(false);
  // Counts the showings of the overlay; a cancel or capture that began in an
  // earlier showing never resets a newer one.
  const showing = useRef(0);

  const changeMode = (next: Mode) => {
    modeRef.current = next;
    setMode(next);
  };

  const reset = useCallback(() => {
    setSelection(null);
    changeMode("idle");
    fadingRef.current = false;
    setFading(false);
  }, []);

  const newShowing = useCallback(() => {
    showing.current++;
    reset();
  }, [reset]);

  const cancel = useCallback(() => {
    if (fadingRef.current) return;
    fadingRef.current = true;
    setFading(true);
    const mine = showing.current;
    const resetIfMine = () => {
      if (showing.current === mine) reset();
    };
    setTimeout(() => {
      // Shown again meanwhile: that showing is not ours to hide.
      if (showing.current !== mine) return;
      invoke("cancel_overlay_cmd").then(resetIfMine, resetIfMine);
    }, 180);
  }, [reset]);

  const capture = useCallback(
    async (rect: OverlaySelection) => {
      const mine = showing.current;
      changeMode("capturing");
      await invoke("hide_overlay_cmd").catch(() => {});
      await wait(80);
      const physical = toPhysical(rect, window.devicePixelRatio);
      try {
        const imageB64 = await invoke<string>("capture_region", physical);
        await emit("screenshot-captured", { imageB64, width: rect.w, height: rect.h });
        await wait(80);
      } catch (err) {
        console.error("Capture failed:", err);
      }
      await invoke("show_main_window_cmd", { route: "asking" }).catch(() => {});
      if (showing.current !== mine) return;
      changeMode("idle");
      setSelection(null);
    },
    [],
  );

  useEffect(() => {
    newShowing();
    const dropShowOverlay = subscribe("show-overlay", () => newShowing());
    // Focus comes with each showing, but also back from whatever took it
    // during a cancel's fade-out: that is still the showing being cancelled.
    const onFocus = () => {
      if (!fadingRef.current) newShowing();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancel();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("keydown", onKey);
    return () => {
      dropShowOverlay();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("keydown", onKey);
    };
  }, [newShowing, cancel]);

  const onMouseDown = (e: React.MouseEvent) => {
    // Presses while capturing, or while a cancel fades out, change nothing.
    if (modeRef.current === "capturing" || fadingRef.current) return;
    e.preventDefault();
    dragStart.current = { x: e.clientX, y: e.clientY };
    setSelection({ x: e.clientX, y: e.clientY, w: 0, h: 0 });
    changeMode("dragging");
  };
  const onMouseMove = (e: React.MouseEvent) => {
    if (modeRef.current !== "dragging") return;
    setSelection(spanRect(dragStart.current, { x: e.clientX, y: e.clientY }));
  };
  const onMouseUp = (e: React.MouseEvent) => {
    if (modeRef.current !== "dragging" || fadingRef.current) return;
    const rect = spanRect(dragStart.current, { x: e.clientX, y: e.clientY });
    if (rect.w < MIN_CAPTURE_SIZE || rect.h < MIN_CAPTURE_SIZE) {
      cancel();
      return;
    }
    void capture(rect);
  };

  const dimmed = (mode === "idle" || mode === "dragging") && !fading;
  const showRect = selection !== null && selection.w > 2 && mode !== "capturing";

  return (
    <div
      className="capture-overlay"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      // Every button drags; a right press must not open the web view's menu.
      onContextMenu={(e) => e.preventDefault()}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 9999,
        userSelect: "none",
        background: dimmed ? "rgba(0,0,0,0.42)" : "transparent",
        opacity: fading ? 0 : 1,
        transition: "background 0.18s cubic-bezier(0.25, 1, 0.5, 1), opacity 0.18s cubic-bezier(0.25, 1, 0.5, 1)",
        cursor: mode === "capturing" ? "default" : "crosshair",
      }}
    >
      {mode === "idle" && (
        <div
          className="capture-hint"
          style={{
            ...pill,
            background: "rgba(17,17,18,0.88)",
            border: "0.5px solid rgba(255,255,255,0.12)",
            boxShadow: "0 4px 20px rgba(0,0,0,0.4)",
            color: "rgba(242,242,247,0.55)",
          }}
        >
          <CrosshairIcon />
          <span>
            Drag to select area ·{" "}
            <kbd
              style={{
                fontFamily: "var(--mono)",
                fontSize: 10.5,
                color: "rgba(242,242,247,0.45)",
                background: "rgba(255,255,255,0.06)",
                border: "0.5px solid rgba(255,255,255,0.12)",
                borderRadius: 6,
                padding: "1px 6px",
              }}
            >
              Esc
            </kbd>{" "}
            to cancel
          </span>
        </div>
      )}
      {mode === "capturing" && (
        <div
          className="capture-busy"
          style={{
            ...pill,
            fontWeight: 500,
            color: ACCENT,
            background: "rgba(124,111,247,0.18)",
            border: "0.5px solid rgba(124,111,247,0.3)",
          }}
        >
          Capturing…
        </div>
      )}
      {showRect && selection && (
        <div
          className="capture-selection"
          style={{
            position: "absolute",
            left: selection.x,
            top: selection.y,
            width: selection.w,
            height: selection.h,
            boxSizing: "border-box",
            border: `1.5px solid ${ACCENT}`,
            borderRadius: 4,
            background: "rgba(124,111,247,0.07)",
            pointerEvents: "none",
          }}
        >
          {(
            [
              // Centred on the outer corners: 3 px outside each edge.
              { left: -4.5, top: -4.5 },
              { right: -4.5, top: -4.5 },
              { left: -4.5, bottom: -4.5 },
              { right: -4.5, bottom: -4.5 },
            ] as CSSProperties[]
          ).map((pos, i) => (
            <span
              key={i}
              style={{ position: "absolute", width: 6, height: 6, borderRadius: 2, background: ACCENT, ...pos }}
            />
          ))}
          {selection.w > 60 && (
            <span
              className="capture-size"
              style={{
                position: "absolute",
                left: -1.5,
                top: "calc(100% + 1.5px + 7px)",
                fontFamily: "var(--mono)",
                fontSize: 10.5,
                color: ACCENT,
                background: "rgba(124,111,247,0.15)",
                border: "0.5px solid rgba(124,111,247,0.25)",
                borderRadius: 6,
                padding: "2px 7px",
                whiteSpace: "nowrap",
              }}
            >
              {Math.round(selection.w)} × {Math.round(selection.h)}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
