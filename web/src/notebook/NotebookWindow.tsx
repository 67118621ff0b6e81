import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke, isInsideShell, subscribe, type UnlistenFn } from "../native";
import { readProviderSettings, type ProviderSettings } from "../popup/settings";
import { NotebookView, type NoteSummary } from "./NotebookView";

type Tab = "notebook" | "preferences";

export function NotebookWindow() {
  const [tab, setTab] = useState<Tab>("notebook");
  const [notes, setNotes] = useState<NoteSummary[]>([]);
  const [selectedNoteId, setSelectedNoteId] = useState<string | null>(null);
  const [, setSettings] = useState<ProviderSettings | null>(null);
  const firstLoad = useRef(false);

  const loadNotes = useCallback(async () => {
    try {
      const list = await invoke<NoteSummary[]>("get_notes");
      setNotes(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error("Failed to load notes", err);
    }
  }, []);

  const loadSettings = useCallback(async () => {
    try {
      setSettings(await readProviderSettings());
    } catch (err) {
      console.error("Failed to load settings", err);
    }
  }, []);

  useEffect(() => {
    if (firstLoad.current) return;
    firstLoad.current = true;
    void loadSettings().then(loadNotes);
  }, [loadSettings, loadNotes]);

  useEffect(() => {
    const drops = [
      subscribe<string>("navigate", async ({ payload: route }) => {
        if (route === "preferences") setTab("preferences");
        else if (route === "history") setTab("notebook");
        else if (typeof route === "string" && route.startsWith("select-note:")) {
          const id = route.slice(12);
          await loadNotes();
          setSelectedNoteId(id);
          setTab("notebook");
        }
      }),
      subscribe("reload-notes", () => void loadNotes()),
      subscribe("settings-changed", () => void loadSettings()),
    ];
    // Closing the notebook only hides it; the page keeps its state.
    let alive = true;
    let dropClose: UnlistenFn | null = null;
    if (isInsideShell()) {
      currentWindow
        .onCloseRequested((event) => {
          event.preventDefault();
          currentWindow.hide().catch(() => {});
        })
        .then((fn) => (alive ? (dropClose = fn) : fn()))
        .catch((err) => console.error("Failed to listen for the close request:", err));
    }
    return () => {
      alive = false;
      drops.forEach((drop) => drop());
      dropClose?.();
    };
  }, [loadNotes, loadSettings]);

  return (
    <div className="notebook-window">
      <AnimatePresence mode="wait">
        <motion.div
          key={tab}
          className="notebook-panel"
          initial={{ opacity: 0, y: 12, filter: "blur(4px)" }}
          animate={{ opacity: 1, y: 0, filter: "blur(0px)" }}
          exit={{ opacity: 0, y: -12, filter: "blur(4px)" }}
          transition={{ duration: 0.28, ease: [0.16, 1, 0.3, 1] }}
        >
          {tab === "notebook" ? (
            <NotebookView
              notes={notes}
              selectedNoteId={selectedNoteId}
              onSelectNote={setSelectedNoteId}
              onSettings={() => setTab("preferences")}
            />
          ) : (
            <div className="settings-view" />
          )}
        </motion.div>
      </AnimatePresence>
    </div>
  );
}
