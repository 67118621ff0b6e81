import { AnimatePresence, motion, useIsPresent } from "motion/react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { fetchGeminiModels, fetchOpenRouterModels } from "../../components/modelLists";
import { autostart, emit, errorText, invoke } from "../../native";
import type { Provider } from "../../components/chatTypes";
import { useTheme } from "../../theme/ThemeProvider";
import { filterModels } from "./modelSearch";
import {
  BackIcon,
  MaskedKeyInput,
  ModelPicker,
  ProviderSegmentButton,
  SettingsCard,
  SettingsRow,
  SettingsSectionLabel,
  ShortcutRow,
  TabIcons,
  ThemeOptionCard,
  ToggleSwitch,
} from "./SettingsParts";
import { DEFAULT_SHORTCUTS, formatShortcutLabel, recordKey, type ShortcutTarget } from "./shortcuts";
import { useModelList } from "../../components/useModelList";
import "./SettingsView.css";

export interface SettingsViewProps {
  claudeKey: string;
  geminiKey: string;
  openrouterKey: string;
  geminiModel: string;
  openrouterModel: string;
  activeProvider: Provider;
  onClaudeKeyChange: (key: string) => void;
  onGeminiKeyChange: (key: string) => void;
  onOpenrouterKeyChange: (key: string) => void;
  onGeminiModelChange: (model: string) => void;
  onOpenrouterModelChange: (model: string) => void;
  onProviderChange: (provider: Provider) => void;
  onBack: () => void;
}

type Tab = "shortcuts" | "api" | "subjects" | "appearance" | "privacy" | "about";

const TABS: Array<{ id: Tab; label: string }> = [
  { id: "shortcuts", label: "Shortcuts" },
  { id: "api", label: "API Keys" },
  { id: "subjects", label: "Subjects" },
  { id: "appearance", label: "Appearance" },
  { id: "privacy", label: "Privacy" },
  { id: "about", label: "About" },
];

const PROVIDERS: Array<{ id: Provider; label: string }> = [
  { id: "claude", label: "Claude" },
  { id: "gemini", label: "Gemini" },
  { id: "openrouter", label: "OpenRouter" },
];

const SAVED_MS = 1800;

function emitSettingsChanged(): void {
  emit("settings-changed").catch((err) => console.error("Failed to emit settings-changed:", err));
}

type Shortcuts = Record<ShortcutTarget, string>;

interface KeyField {
  value: string;
  // The user has typed into it since it was last filled or saved.
  typed: boolean;
}

// A key field shows the stored key, also when that arrives or changes after
// the view opened, until the user types into it.
function useKeyField(stored: string): [KeyField, (value: string) => void, (value: string) => void] {
  const [field, setField] = useState<KeyField>({ value: stored, typed: false });
  let shown = field;
  if (!field.typed && field.value !== stored) {
    shown = { value: stored, typed: false };
    setField(shown);
  }
  const type = useCallback((value: string) => setField({ value, typed: true }), []);
  // `value` is in the store now; what was typed after it stays typed.
  const saved = useCallback((value: string) => setField((f) => (f.value === value ? { value, typed: false } : f)), []);
  return [shown, type, saved];
}

export function SettingsView(props: SettingsViewProps) {
  const { theme, setTheme } = useTheme();
  const [tab, setTab] = useState<Tab>("api");
  // False while the view plays its exit after Back or a route: it is still
  // drawn, but takes no keys and no input any more.
  const present = useIsPresent();

  const [claudeKeyField, setClaudeField, claudeSaved] = useKeyField(props.claudeKey);
  const [geminiKeyField, setGeminiField, geminiSaved] = useKeyField(props.geminiKey);
  const [openrouterKeyField, setOpenrouterField, openrouterSaved] = useKeyField(props.openrouterKey);
  const claudeField = claudeKeyField.value;
  const geminiField = geminiKeyField.value;
  const openrouterField = openrouterKeyField.value;
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [keyError, setKeyError] = useState("");

  const [shortcuts, setShortcuts] = useState<Shortcuts>(DEFAULT_SHORTCUTS);
  // Recording waits for the stored texts: recording one global shortcut sends
  // the other one too, which must never be the default written over the
  // stored text.
  const [globalRead, setGlobalRead] = useState({ capture: false, quickAsk: false });
  const [noteAssistantRead, setNoteAssistantRead] = useState(false);
  const [recording, setRecording] = useState<ShortcutTarget | null>(null);
  const [shortcutMessage, setShortcutMessage] = useState("");
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  // Set once a toggle has succeeded: the answer to the mount's question is
  // older than that and must not undo it.
  const launchToggled = useRef(false);

  const [geminiSearch, setGeminiSearch] = useState("");
  const [openrouterSearch, setOpenrouterSearch] = useState("");

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Mount: the three stored shortcuts (in this order, not waiting for one
  // another) and the start-at-login state.
  useEffect(() => {
    let current = true;
    const read = (cmd: string, target: ShortcutTarget, onRead: () => void) => {
      invoke<string | null>(cmd).then(
        (text) => {
          if (!current) return;
          if (typeof text === "string" && text !== "") setShortcuts((s) => ({ ...s, [target]: text }));
          onRead();
        },
        (err) => {
          console.error(`Failed to load ${target} shortcut:`, err);
          if (current) setShortcutMessage(`Couldn't read the stored shortcuts: ${errorText(err)}`);
        },
      );
    };
    read("get_shortcut_capture", "capture", () => setGlobalRead((r) => ({ ...r, capture: true })));
    read("get_shortcut_quick_ask", "quickAsk", () => setGlobalRead((r) => ({ ...r, quickAsk: true })));
    read("get_shortcut_note_assistant", "noteAssistant", () => setNoteAssistantRead(true));
    autostart.isEnabled().then(
      (on) => current && !launchToggled.current && setLaunchAtLogin(on),
      (err) => console.error("Failed to check autostart status:", err),
    );
    return () => {
      current = false;
    };
  }, []);

  const canRecord = (target: ShortcutTarget) =>
    target === "noteAssistant" ? noteAssistantRead : globalRead.capture && globalRead.quickAsk;

  // The latest texts, for the answer of a command started with older ones.
  const shortcutsRef = useRef(shortcuts);
  shortcutsRef.current = shortcuts;

  const applyShortcut = useCallback((target: ShortcutTarget, next: string) => {
    const before = shortcutsRef.current;
    const previous = before[target];
    const updated = { ...before, [target]: next };
    shortcutsRef.current = updated;
    setShortcuts(updated);
    setRecording(null);
    setShortcutMessage("");
    // A failure leaves the stored text as it was: show it again, unless a
    // later recording has replaced this one meanwhile.
    const restore = (err: unknown) => {
      if (!mounted.current) return;
      setShortcuts((s) => (s[target] === next ? { ...s, [target]: previous } : s));
      setShortcutMessage(errorText(err));
    };
    if (target === "noteAssistant") {
      invoke("set_shortcut_note_assistant", { shortcut: next }).then(
        () => {
          emit("shortcut-note-assistant-changed", next).catch((err) =>
            console.error("Failed to emit shortcut-note-assistant-changed:", err),
          );
        },
        (err) => {
          console.error("Failed to update note assistant shortcut:", err);
          restore(err);
        },
      );
      return;
    }
    invoke("update_global_shortcuts", { newCapture: updated.capture, newQuick: updated.quickAsk }).catch((err) => {
      console.error(target === "capture" ? "Failed to update capture shortcut:" : "Failed to update quick shortcut:", err);
      restore(err);
    });
  }, []);

  useEffect(() => {
    if (!present) setRecording(null);
  }, [present]);

  // While recording, every key-down in the window is ours, ahead of every
  // other handler.
  useEffect(() => {
    if (recording === null || !present) return;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat) return;
      const outcome = recordKey(recording, e);
      if (outcome.kind === "cancel") {
        setRecording(null);
        setShortcutMessage("");
      } else if (outcome.kind === "refuse") {
        setShortcutMessage(outcome.reason);
      } else if (outcome.kind === "record") {
        applyShortcut(recording, outcome.shortcut);
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [recording, present, applyShortcut]);

  // A recording belongs to the Shortcuts tab: on any other tab its keys
  // would vanish without a word.
  const chooseTab = (next: Tab) => {
    if (next !== tab) setRecording(null);
    setTab(next);
  };

  const startRecording = (target: ShortcutTarget) => {
    if (!canRecord(target)) return;
    setShortcutMessage("");
    setRecording(target);
  };

  const toggleLaunchAtLogin = () => {
    const next = !launchAtLogin;
    (next ? autostart.enable() : autostart.disable()).then(
      () => {
        launchToggled.current = true;
        if (mounted.current) setLaunchAtLogin(next);
      },
      (err) => console.error("Failed to toggle autostart:", err),
    );
  };

  // Model lists follow the field, or the saved key when the field is empty.
  const geminiListKey = geminiField !== "" ? geminiField : props.geminiKey;
  const openrouterListKey = openrouterField !== "" ? openrouterField : props.openrouterKey;
  const gemini = useModelList(geminiListKey, fetchGeminiModels);
  const openrouter = useModelList(openrouterListKey, fetchOpenRouterModels);

  const pickGeminiModel = (name: string) => {
    void invoke("set_gemini_model", { model: name })
      .catch(() => {})
      .then(() => {
        props.onGeminiModelChange(name);
        emitSettingsChanged();
      });
  };
  const pickOpenrouterModel = (id: string) => {
    void invoke("set_openrouter_model", { model: id })
      .catch(() => {})
      .then(() => {
        props.onOpenrouterModelChange(id);
        emitSettingsChanged();
      });
  };
  const pickProvider = (id: Provider) => {
    invoke("set_active_provider", { provider: id }).then(
      () => {
        props.onProviderChange(id);
        emitSettingsChanged();
      },
      (err) => console.error("Failed to set active provider:", err),
    );
  };

  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const saveKeys = async () => {
    setSaving(true);
    setKeyError("");
    // Only what the user typed is written: a field still showing the stored
    // key never writes it back over a newer one.
    const steps: Array<[KeyField, string, string, (k: string) => void, (k: string) => void]> = [
      [claudeKeyField, props.claudeKey, "set_claude_key", props.onClaudeKeyChange, claudeSaved],
      [geminiKeyField, props.geminiKey, "set_gemini_key", props.onGeminiKeyChange, geminiSaved],
      [openrouterKeyField, props.openrouterKey, "set_openrouter_key", props.onOpenrouterKeyChange, openrouterSaved],
    ];
    let savedAny = false;
    try {
      for (const [field, stored, cmd, tell, saved] of steps) {
        if (!field.typed) continue;
        if (field.value === stored) {
          saved(field.value);
          continue;
        }
        await invoke(cmd, { key: field.value });
        tell(field.value);
        if (mounted.current) saved(field.value);
        savedAny = true;
      }
      emitSettingsChanged();
      if (mounted.current) {
        setSaved(true);
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
      }
    } catch (err) {
      // The keys saved before the failure stay saved; the other windows
      // must still hear about them.
      console.error("Failed to save keys:", err);
      if (savedAny) emitSettingsChanged();
      if (mounted.current) setKeyError(errorText(err));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const recorder = (target: ShortcutTarget) => {
    const on = recording === target;
    return (
      <button
        type="button"
        className={on ? "st-recorder on" : "st-recorder"}
        disabled={!canRecord(target)}
        onClick={() => startRecording(target)}
      >
        {on ? "Press keys..." : formatShortcutLabel(shortcuts[target])}
      </button>
    );
  };

  let content: ReactNode;
  if (tab === "api") {
    const showGeminiModels = geminiField !== "" || props.geminiKey !== "";
    const showOpenrouterModels = openrouterField !== "" || props.openrouterKey !== "";
    content = (
      <>
        <SettingsSectionLabel>Primary Provider</SettingsSectionLabel>
        <SettingsCard>
          <SettingsRow label="Provider" sub="Choose which AI handles your requests by default" last>
            <div className="st-segs" role="group" aria-label="Provider">
              {PROVIDERS.map((p) => (
                <ProviderSegmentButton key={p.id} label={p.label} on={props.activeProvider === p.id} onClick={() => pickProvider(p.id)} />
              ))}
            </div>
          </SettingsRow>
        </SettingsCard>

        <SettingsSectionLabel>Anthropic</SettingsSectionLabel>
        <SettingsCard>
          <SettingsRow label="Claude API Key" sub="From console.anthropic.com" last>
            <MaskedKeyInput value={claudeField} placeholder="sk-ant-…" label="Claude API Key" onChange={setClaudeField} />
          </SettingsRow>
        </SettingsCard>

        <SettingsSectionLabel>Google</SettingsSectionLabel>
        <SettingsCard>
          <SettingsRow label="Gemini API Key" sub="From aistudio.google.com" last={!showGeminiModels}>
            <MaskedKeyInput value={geminiField} placeholder="AIza…" label="Gemini API Key" onChange={setGeminiField} />
          </SettingsRow>
          {showGeminiModels && (
            <SettingsRow label="Active Model" vertical last aside={<span className="st-current-model">{props.geminiModel}</span>}>
              <ModelPicker
                entries={filterModels(gemini.models, geminiSearch, (m) => [m.displayName, m.name]).map((m) => ({
                  value: m.name,
                  label: m.displayName,
                }))}
                listEmpty={gemini.models.length === 0}
                loading={gemini.loading}
                current={props.geminiModel}
                search={geminiSearch}
                placeholder="Search Gemini models…"
                onSearch={setGeminiSearch}
                onPick={pickGeminiModel}
              />
            </SettingsRow>
          )}
        </SettingsCard>

        <SettingsSectionLabel>OpenRouter</SettingsSectionLabel>
        <SettingsCard>
          <SettingsRow label="OpenRouter Key" sub="From openrouter.ai/keys" last={!showOpenrouterModels}>
            <MaskedKeyInput value={openrouterField} placeholder="sk-or-…" label="OpenRouter Key" onChange={setOpenrouterField} />
          </SettingsRow>
          {showOpenrouterModels && (
            <SettingsRow label="Active Model" vertical last aside={<span className="st-current-model">{props.openrouterModel}</span>}>
              <ModelPicker
                entries={filterModels(openrouter.models, openrouterSearch, (m) => [m.name, m.id]).map((m) => ({
                  value: m.id,
                  label: m.name,
                }))}
                listEmpty={openrouter.models.length === 0}
                loading={openrouter.loading}
                current={props.openrouterModel}
                search={openrouterSearch}
                placeholder="Search OpenRouter models…"
                onSearch={setOpenrouterSearch}
                onPick={pickOpenrouterModel}
              />
            </SettingsRow>
          )}
        </SettingsCard>

        {keyError !== "" && (
          <div className="st-error" role="alert">
            {keyError}
          </div>
        )}
        <button type="button" className={saved ? "st-save saved" : "st-save"} disabled={saving} onClick={() => void saveKeys()}>
          {saving ? "Saving…" : saved ? "✓ Saved" : "Save keys"}
        </button>
      </>
    );
  } else if (tab === "shortcuts") {
    content = (
      <>
        <SettingsSectionLabel>Shortcuts</SettingsSectionLabel>
        <ShortcutRow label="Capture + ask" sub="Open the selector overlay">
          {recorder("capture")}
        </ShortcutRow>
        <ShortcutRow label="Quick ask" sub="Open popup without screenshot">
          {recorder("quickAsk")}
        </ShortcutRow>
        <ShortcutRow label="AI Note Assistant" sub="Open AI insert menu inside note editor">
          {recorder("noteAssistant")}
        </ShortcutRow>
        {shortcutMessage !== "" && (
          <div className="st-error" role="alert">
            {shortcutMessage}
          </div>
        )}
        <SettingsSectionLabel spaced>System</SettingsSectionLabel>
        <ShortcutRow label="Launch at login" sub="Start Zelu automatically when you sign in">
          <ToggleSwitch on={launchAtLogin} label="Launch at login" onToggle={toggleLaunchAtLogin} />
        </ShortcutRow>
      </>
    );
  } else if (tab === "subjects") {
    content = (
      <>
        <SettingsSectionLabel>Subjects</SettingsSectionLabel>
        <div className="st-text">Manage your notebook folders here (Coming soon)</div>
      </>
    );
  } else if (tab === "appearance") {
    content = (
      <>
        <SettingsSectionLabel>Theme</SettingsSectionLabel>
        <div className="st-themes">
          <ThemeOptionCard label="Dark Mode" swatch="dark" on={theme === "dark"} onClick={() => setTheme("dark")} />
          <ThemeOptionCard label="Light Mode" swatch="light" on={theme === "light"} onClick={() => setTheme("light")} />
        </div>
        <div className="st-hint">Zelu uses a monochrome system designed for focus.</div>
      </>
    );
  } else if (tab === "privacy") {
    content = (
      <>
        <SettingsSectionLabel>Privacy</SettingsSectionLabel>
        <div className="st-privacy">
          Your notes, chats and settings are stored on this computer. Your questions, captures and the note text they use go
          only to the AI providers you have set keys for, and only when you ask. Provider keys are kept in the settings file,
          protected by your system's per-user data protection.
        </div>
      </>
    );
  } else {
    content = (
      <div className="st-about">
        <div className="st-about-tile">
          <img src="/Zelu_icon_new.png" alt="Zelu" width={28} height={28} />
        </div>
        <div className="st-about-name">Zelu</div>
        <div className="st-about-version">Version 1.0.0</div>
        <div className="st-about-line">Your AI on every screen. Select any area, ask anything.</div>
      </div>
    );
  }

  return (
    <div className="nb settings-view" {...(present ? {} : { inert: "" })}>
      <aside className="nb-side st-side">
        <div className="st-head">
          <button type="button" className="st-back" aria-label="Back" onClick={props.onBack}>
            <BackIcon />
          </button>
          <span className="st-title">Settings</span>
        </div>
        <nav className="st-tabs">
          {TABS.map((t) => {
            const Icon = TabIcons[t.id];
            return (
              <button
                type="button"
                key={t.id}
                data-tab={t.id}
                className={tab === t.id ? "st-tab on" : "st-tab"}
                aria-current={tab === t.id ? "page" : undefined}
                onClick={() => chooseTab(t.id)}
              >
                <Icon />
                <span>{t.label}</span>
              </button>
            );
          })}
        </nav>
      </aside>
      <div className="st-content">
        <AnimatePresence mode="wait">
          <motion.div
            key={tab}
            initial={{ opacity: 0, y: 5 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -5 }}
            transition={{ duration: 0.15, ease: "easeInOut" }}
          >
            {content}
          </motion.div>
        </AnimatePresence>
      </div>
    </div>
  );
}
