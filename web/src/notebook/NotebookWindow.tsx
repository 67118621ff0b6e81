import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentWindow, emit, invoke, isInsideShell, subscribe, type UnlistenFn } from "../native";
import { DEFAULT_GEMINI_MODEL, DEFAULT_OPENROUTER_MODEL, readProviderSettings, type Provider } from "../settings/providerSettings";
import { coalescedLoader } from "./coalescedLoad";
import { NotebookView } from "./NotebookView";
import { providerOptions as computeProviderOptions } from "../settings/providerOptions";
import { SettingsView } from "./settings/SettingsView";
import type { ChatSession, Note } from "./types";

type Tab = "notebook" | "preferences";

export const SELECT_NOTE_PREFIX = "select-note:";

export function NotebookWindow() {
  const [tab, setTab] = useState<Tab>("notebook");
  const [notes, setNotes] = useState<Note[]>([]);
  const [selectedNoteId, setSelectedNoteId] = useState<string | null>(null);
  const [claudeKey, setClaudeKey] = useState("");
  const [geminiKey, setGeminiKey] = useState("");
  const [openrouterKey, setOpenrouterKey] = useState("");
  const [geminiModel, setGeminiModel] = useState(DEFAULT_GEMINI_MODEL);
  const [openrouterModel, setOpenrouterModel] = useState(DEFAULT_OPENROUTER_MODEL);
  const [provider, setProvider] = useState<Provider>("claude");
  const firstLoad = useRef(false);

  // A "select-note:" route waits until the list holds its note: the list may
  // still be loading, or a load begun before the note was stored may come
  // back first. A newer route takes its place, and so does a selection made
  // in the view. A load begun after the route that still lacks the note
  // means the note is gone: the route is let go and the selection stays.
  const routeCount = useRef(0);
  const pendingRoute = useRef<{ id: string; seq: number } | null>(null);

  // Every path that reloads the list goes through one loader: a burst of
  // "reload-notes" (one per write) costs one get_notes, and fetches never overlap.
  const notesLoader = useMemo(() => {
    const settleRoute = (list: Note[], begunAt: number) => {
      const route = pendingRoute.current;
      if (!route) return;
      const listed = list.some((n) => n.id === route.id);
      if (!listed && begunAt < route.seq) return;
      pendingRoute.current = null;
      if (listed) setSelectedNoteId(route.id);
      setTab("notebook");
    };
    return coalescedLoader(async () => {
      const begunAt = routeCount.current;
      try {
        const answer = await invoke<Note[]>("get_notes");
        const list = Array.isArray(answer) ? answer : [];
        setNotes(list);
        settleRoute(list, begunAt);
      } catch (err) {
        console.error("Failed to load notes", err);
      }
    });
  }, []);
  const loadNotes = notesLoader.load;

  // The settings too: reads never overlap, so an older answer cannot land
  // after a newer one.
  const settingsLoader = useMemo(
    () =>
      coalescedLoader(async () => {
        try {
          const s = await readProviderSettings();
          setClaudeKey(s.claudeKey);
          setGeminiKey(s.geminiKey);
          setGeminiModel(s.geminiModel);
          setOpenrouterKey(s.openrouterKey);
          setOpenrouterModel(s.openrouterModel);
          setProvider(s.provider);
        } catch (err) {
          console.error("Failed to load settings", err);
        }
      }),
    [],
  );
  const loadSettings = settingsLoader.load;

  useEffect(() => {
    if (firstLoad.current) return;
    firstLoad.current = true;
    void loadSettings().then(loadNotes);
  }, [loadSettings, loadNotes]);

  useEffect(() => {
    const drops = [
      subscribe<unknown>("navigate", ({ payload: route }) => {
        if (typeof route !== "string") return;
        if (route === "preferences") setTab("preferences");
        else if (route === "history") setTab("notebook");
        else if (route.startsWith(SELECT_NOTE_PREFIX)) {
          pendingRoute.current = { id: route.slice(SELECT_NOTE_PREFIX.length), seq: ++routeCount.current };
          void loadNotes();
        }
      }),
      subscribe("reload-notes", () => notesLoader.request()),
      subscribe("settings-changed", () => settingsLoader.request()),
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
  }, [loadNotes, notesLoader, settingsLoader]);

  // The save shortcut never opens the browser's own save dialog, wherever the
  // focus is and whether or not a note is open (the editor stores the note).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") e.preventDefault();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const selectNote = useCallback((id: string | null) => {
    pendingRoute.current = null;
    setSelectedNoteId(id);
  }, []);

  const providerOptions = useMemo(() => computeProviderOptions(geminiModel, openrouterModel), [geminiModel, openrouterModel]);
  const apiKey = provider === "gemini" ? geminiKey : provider === "openrouter" ? openrouterKey : claudeKey;

  const onContinueChat = useCallback((session: ChatSession, messages: unknown[]) => {
    emit("continue-chat", { session, messages }).catch((err) => console.error(err));
  }, []);

  return (
    <div className="notebook-window">
      {/* The panel moves in when the tab changes, not when the window first
          shows its view: that comes in place at once. */}
      <AnimatePresence mode="wait" initial={false}>
        <motion.div
          key={tab}
          className="notebook-panel"
          initial={{ opacity: 0, y: 12, filter: "blur(4px)" }}
          // Once in place the panel keeps no filter: even a zero blur makes
          // every change inside it redraw the whole filtered panel.
          animate={{ opacity: 1, y: 0, filter: "blur(0px)", transitionEnd: { filter: "none" } }}
          exit={{ opacity: 0, y: -12, filter: "blur(4px)" }}
          transition={{ duration: 0.28, ease: [0.16, 1, 0.3, 1] }}
        >
          {tab === "notebook" ? (
            <NotebookView
              onSettings={() => setTab("preferences")}
              onContinueChat={onContinueChat}
              notes={notes}
              loadNotes={loadNotes}
              selectedNoteId={selectedNoteId}
              onSelectNote={selectNote}
              provider={provider}
              onProviderChange={setProvider}
              apiKey={apiKey}
              geminiModel={geminiModel}
              openrouterModel={openrouterModel}
              providerOptions={providerOptions}
            />
          ) : (
            <SettingsView
              claudeKey={claudeKey}
              geminiKey={geminiKey}
              geminiModel={geminiModel}
              openrouterKey={openrouterKey}
              openrouterModel={openrouterModel}
              activeProvider={provider}
              onClaudeKeyChange={setClaudeKey}
              onGeminiKeyChange={setGeminiKey}
              onGeminiModelChange={setGeminiModel}
              onOpenrouterKeyChange={setOpenrouterKey}
              onOpenrouterModelChange={setOpenrouterModel}
              onProviderChange={setProvider}
              onBack={() => setTab("notebook")}
            />
          )}
        </motion.div>
      </AnimatePresence>
    </div>
  );
}
