import { AnimatePresence, motion } from "motion/react";
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { currentWindow, invoke, isInsideShell, subscribe } from "../native";
import { PopupTitleBar } from "./PopupTitleBar";
import { hasAnyKey, readProviderSettings, type ProviderSettings } from "./settings";

export type PopupView = "hidden" | "onboarding" | "idle" | "asking" | "chat";

const POPUP_WIDTH = 560;
const VIEW_HEIGHTS: Record<Exclude<PopupView, "hidden" | "asking">, number> = {
  onboarding: 530,
  idle: 180,
  chat: 200,
};
const ASKING_NO_SHOT = 98;

const INTERACTIVE_TAGS = new Set([
  "BUTTON", "TEXTAREA", "INPUT", "SELECT", "OPTION", "A", "P", "SPAN", "LI", "UL", "OL", "PRE", "CODE",
  "H1", "H2", "H3", "H4", "H5", "H6", "MARK", "STRONG", "EM", "U", "B", "I", "BLOCKQUOTE", "TABLE",
  "THEAD", "TBODY", "TR", "TH", "TD", "IMG",
]);
const INTERACTIVE_ROLES = new Set(["button", "link", "checkbox", "radio", "textbox", "tab", "dialog", "menuitem"]);
const INTERACTIVE_CLASSES = [
  "chat-message-assistant-body", "chat-message-user-body", "md-body", "ai-sel-toolbar", "ai-sel-answer",
  "ai-insert-menu", "selection-toolbar", "nc-ai", "nc-q", "nc-ss", "thumbnail-wrapper",
];
const INTERACTIVE_CURSORS = new Set([
  "pointer", "text", "zoom-in", "zoom-out", "col-resize", "row-resize", "text-select", "wait", "move",
]);

// Whether a press on `el` (inside `root`) lands on something the user works with.
export function isInteractive(el: Element | null, root: Element): boolean {
  for (let node = el; node && node !== root; node = node.parentElement) {
    if (node.classList.contains("nd-placeholder")) return false;
    if (INTERACTIVE_TAGS.has(node.tagName.toUpperCase())) return true;
    const role = node.getAttribute("role");
    if (role && INTERACTIVE_ROLES.has(role)) return true;
    if (INTERACTIVE_CLASSES.some((c) => node.classList.contains(c))) return true;
    if (INTERACTIVE_CURSORS.has(window.getComputedStyle(node).cursor)) return true;
  }
  return false;
}

export function PopupWindow() {
  const [view, setView] = useState<PopupView>("hidden");
  const [, setSettings] = useState<ProviderSettings | null>(null);
  const [pastChatsOpen, setPastChatsOpen] = useState(false);
  const [, setNotes] = useState<unknown[]>([]);
  const [, setNoteAssistantShortcut] = useState("ctrl+enter");
  const rootRef = useRef<HTMLDivElement>(null);
  const started = useRef(false);
  const applied = useRef<{ height: number; width: number } | null>(null);
  const shrinkTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Reads the six settings; returns whether a key is set.
  const loadSettings = async (): Promise<boolean> => {
    try {
      const s = await readProviderSettings();
      setSettings(s);
      const keySet = hasAnyKey(s);
      setView((v) => (!keySet ? "onboarding" : v === "onboarding" ? "hidden" : v));
      return keySet;
    } catch {
      return true;
    }
  };

  const loadNotes = () =>
    invoke<unknown[]>("get_notes")
      .then((n) => setNotes(Array.isArray(n) ? n : []))
      .catch((err) => console.error("Failed to load notes", err));

  // Subscriptions, released when the view unmounts.
  useEffect(() => {
    const drops: Array<() => void> = [];
    const sub = (event: string, handler: (payload: unknown) => void) =>
      drops.push(subscribe(event, (e) => handler(e.payload)));

    invoke<string>("get_shortcut_note_assistant")
      .then((s) => typeof s === "string" && setNoteAssistantShortcut(s))
      .catch((err) => console.error(err));
    sub("shortcut-note-assistant-changed", (p) => typeof p === "string" && setNoteAssistantShortcut(p));
    sub("navigate", (route) => {
      if (route === "idle") {
        setPastChatsOpen(false);
        setView("idle");
      } else if (route === "quick-ask") {
        setPastChatsOpen(false);
        setView("asking");
      }
    });
    sub("new-chat", () => setView("asking"));
    sub("reload-notes", () => void loadNotes());
    sub("settings-changed", () => void loadSettings());
    return () => {
      drops.forEach((drop) => drop());
    };
  }, []);

  // First start, once per component instance.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      const keySet = await loadSettings();
      if (isInsideShell() && !keySet) {
        try {
          await currentWindow.show();
        } catch {
          setView("hidden");
        }
      }
      await loadNotes();
    })();
  }, []);

  // Escape hides the popup; the view stays for the next showing.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setPastChatsOpen(false);
      if (isInsideShell()) invoke("hide_main_window").catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The native window follows the card: grows at once, shrinks once settled.
  useEffect(() => {
    if (view === "hidden") return;
    const height = pastChatsOpen ? 500 : view === "asking" ? ASKING_NO_SHOT : VIEW_HEIGHTS[view];
    const root = document.documentElement;
    root.style.setProperty("--win-h", `${height}px`);
    root.style.setProperty("--win-w", `${POPUP_WIDTH}px`);
    if (!isInsideShell()) return;
    const resize = (h: number, w: number) => {
      applied.current = { height: h, width: w };
      invoke("resize_main_window", { height: h, width: w }).catch(() => {});
    };
    if (shrinkTimer.current) clearTimeout(shrinkTimer.current);
    shrinkTimer.current = null;
    const last = applied.current;
    if (!last) {
      resize(height, POPUP_WIDTH);
    } else if (height > last.height || POPUP_WIDTH > last.width) {
      resize(Math.max(height, last.height), Math.max(POPUP_WIDTH, last.width));
    } else if (height < last.height || POPUP_WIDTH < last.width) {
      shrinkTimer.current = setTimeout(() => resize(height, POPUP_WIDTH), 280);
    }
  }, [view, pastChatsOpen]);

  const onRootMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !rootRef.current || !isInsideShell()) return;
    if (isInteractive(e.target as Element, rootRef.current)) return;
    currentWindow.startDragging().catch(() => {});
  };

  const openHome = () => invoke("show_notebook_cmd", { route: "history" }).catch(() => {});
  const togglePastChats = () => setPastChatsOpen((open) => !open);

  return (
    <div className="window" ref={rootRef} data-view={view} onMouseDown={onRootMouseDown}>
      <AnimatePresence mode="wait">
        {view !== "hidden" && (
          <motion.div
            key={view}
            className="popup-view"
            initial={{ opacity: 0, y: 8, filter: "blur(4px)" }}
            animate={{ opacity: 1, y: 0, filter: "blur(0px)" }}
            exit={{ opacity: 0, y: -8, filter: "blur(4px)" }}
            transition={{ duration: 0.2, ease: "easeInOut" }}
          >
            {view === "onboarding" && <PopupTitleBar title="Welcome to Zelu" />}
            {view === "idle" && (
              <>
                <PopupTitleBar
                  title={pastChatsOpen ? "Past Chats" : "Zelu"}
                  onHistory={openHome}
                  onPastChats={togglePastChats}
                />
                <div className="popup-idle">
                  <img src="/Zelu_icon_new.png" alt="Zelu" width={32} height={32} />
                  <div className="popup-idle-ready">Zelu is ready</div>
                  <div className="popup-idle-hint">Esc to hide</div>
                </div>
              </>
            )}
            {view === "chat" && (
              <PopupTitleBar
                title={pastChatsOpen ? "Past Chats" : "Zelu Chat"}
                onHistory={openHome}
                onPastChats={togglePastChats}
              />
            )}
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
