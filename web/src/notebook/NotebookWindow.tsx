import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow, invoke, isInsideShell, subscribe, type UnlistenFn } from "../native";
import { DEFAULT_GEMINI_MODEL, DEFAULT_OPENROUTER_MODEL, readProviderSettings, type ProviderSettings } from "../popup/settings";
import { NotebookView, type NoteSummary } from "./NotebookView";
import { SettingsView } from "./settings/SettingsView";

const NO_SETTINGS: ProviderSettings = {
  claudeKey: "",
  geminiKey: "",
  geminiModel: DEFAULT_GEMINI_MODEL,
  openrouterKey: "",
  openrouterModel: DEFAULT_OPENROUTER_MODEL,
  provider: "claude",
};

type Tab = "notebook" | "preferences";

export function NotebookWindow() {
  const [tab, setTab] = useState<Tab>("notebook");
  const [notes, setNotes] = useState<NoteSummary[]>([]);
  const [selectedNoteId, setSelectedNoteId] = useState<string | null>(null);
  const [settings, setSettings] = useState<ProviderSettings>(NO_SETTINGS);
  const setSetting = <K extends keyof ProviderSettings>(key: K) => (value: ProviderSettings[K]) =>
    setSettings((s) => ({ ...s, [key]: value }));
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
            <SettingsView
              claudeKey={settings.claudeKey}
              geminiKey={settings.geminiKey}
              openrouterKey={settings.openrouterKey}
              geminiModel={settings.geminiModel}
              openrouterModel={settings.openrouterModel}
              activeProvider={settings.provider}
              onClaudeKeyChange={setSetting("claudeKey")}
              onGeminiKeyChange={setSetting("geminiKey")}
              onOpenrouterKeyChange={setSetting("openrouterKey")}
              onGeminiModelChange={setSetting("geminiModel")}
              onOpenrouterModelChange={setSetting("openrouterModel")}
              onProviderChange={setSetting("provider")}
              onBack={() => setTab("notebook")}
            />
          )}
        </motion.div>
      </AnimatePresence>
    </div>
  );
}
