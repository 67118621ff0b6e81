import { AnimatePresence, motion } from "motion/react";
import { useEffect, useMemo, useState } from "react";
import type { Provider } from "../../components/chatTypes";
import { emit, errorText, invoke } from "../../native";
import { DEFAULT_GEMINI_MODEL, DEFAULT_OPENROUTER_MODEL } from "../../settings/providerSettings";
import { fetchGeminiModels, fetchOpenRouterModels } from "../../components/modelLists";
import {
  GEMINI_FALLBACK,
  geminiOptions,
  offeredModels,
  OPENROUTER_FALLBACK,
  openRouterOptions,
  shownModel,
  type ModelOption,
} from "./modelOptions";
import { useModelList } from "../../components/useModelList";
import "./OnboardingView.css";

export interface OnboardingFields {
  provider: Provider;
  claudeKey: string;
  geminiKey: string;
  geminiModel: string;
  openrouterKey: string;
  openrouterModel: string;
}

type Call = [command: string, args: Record<string, unknown>];

// The setters of the save sequence, in their order: each filled key (trimmed)
// with its model, then the active provider.
export function saveSequence(f: OnboardingFields): Call[] {
  const calls: Call[] = [];
  const claude = f.claudeKey.trim();
  const gemini = f.geminiKey.trim();
  const openrouter = f.openrouterKey.trim();
  if (claude) calls.push(["set_claude_key", { key: claude }]);
  if (gemini) calls.push(["set_gemini_key", { key: gemini }], ["set_gemini_model", { model: f.geminiModel }]);
  if (openrouter) {
    calls.push(["set_openrouter_key", { key: openrouter }], ["set_openrouter_model", { model: f.openrouterModel }]);
  }
  calls.push(["set_active_provider", { provider: f.provider }]);
  return calls;
}

const TABS: Array<{ id: Provider; label: string }> = [
  { id: "claude", label: "Claude" },
  { id: "gemini", label: "Gemini" },
  { id: "openrouter", label: "OpenRouter" },
];

const stepMotion = {
  initial: { opacity: 0, y: 10 },
  animate: { opacity: 1, y: 0 },
  exit: { opacity: 0, y: -10 },
  transition: { duration: 0.25, ease: "easeInOut" as const },
};

function ModelSelect({
  loading,
  fetched,
  fallback,
  value,
  onChange,
}: {
  loading: boolean;
  fetched: ModelOption[];
  fallback: ModelOption[];
  value: string;
  onChange: (v: string) => void;
}) {
  const options = loading ? [{ value, label: "Loading models from API..." }] : fetched.length > 0 ? fetched : fallback;
  return (
    <div className="onb-select-wrap">
      <select className="onb-field onb-select" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <svg className="onb-chevron" width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1.5">
        <path d="M2 3.5 5 6.5 8 3.5" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </div>
  );
}

function KeyField({
  label,
  value,
  onChange,
  placeholder,
  hint,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  hint: string;
}) {
  return (
    <label className="onb-group">
      <span className="onb-label">{label}</span>
      <input
        className="onb-field onb-key"
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
      />
      <span className="onb-hint">Obtained from {hint}</span>
    </label>
  );
}

export function OnboardingView({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [tab, setTab] = useState<Provider>("claude");
  const [claudeKey, setClaudeKey] = useState("");
  const [geminiKey, setGeminiKey] = useState("");
  const [geminiModel, setGeminiModel] = useState(DEFAULT_GEMINI_MODEL);
  const [openrouterKey, setOpenrouterKey] = useState("");
  const [openrouterModel, setOpenrouterModel] = useState(DEFAULT_OPENROUTER_MODEL);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  // The lists are asked for with the keys as they will be saved: trimmed.
  const openrouter = useModelList(openrouterKey.trim(), fetchOpenRouterModels);
  const gemini = useModelList(geminiKey.trim(), fetchGeminiModels);

  // A list that lacks the chosen model chooses its first entry: a fetched
  // list, and the fallback offered when a later list comes back empty.
  const openrouterOffered = useMemo(
    () => offeredModels(openRouterOptions(openrouter.models), OPENROUTER_FALLBACK),
    [openrouter.models],
  );
  const geminiOffered = useMemo(() => offeredModels(geminiOptions(gemini.models), GEMINI_FALLBACK), [gemini.models]);
  useEffect(() => {
    if (openrouter.loading) return;
    const shown = shownModel(openrouterOffered, openrouterModel);
    if (shown !== openrouterModel) setOpenrouterModel(shown);
  }, [openrouterOffered, openrouter.loading, openrouterModel]);
  useEffect(() => {
    if (gemini.loading) return;
    const shown = shownModel(geminiOffered, geminiModel);
    if (shown !== geminiModel) setGeminiModel(shown);
  }, [geminiOffered, gemini.loading, geminiModel]);

  const currentKey = tab === "claude" ? claudeKey : tab === "gemini" ? geminiKey : openrouterKey;
  const currentFilled = currentKey.trim() !== "";
  const canStart = !saving && currentFilled;

  const getStarted = async () => {
    if (!canStart) return;
    setSaving(true);
    setError("");
    try {
      for (const [command, args] of saveSequence({
        provider: tab,
        claudeKey,
        geminiKey,
        geminiModel,
        openrouterKey,
        openrouterModel,
      })) {
        await invoke(command, args);
      }
      await emit("settings-changed");
      onComplete();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="onb">
      <AnimatePresence mode="wait">
        {step === 1 ? (
          <motion.div key="welcome" className="onb-step onb-welcome" {...stepMotion}>
            <div className="onb-tile">
              <img src="/Zelu_icon_new.png" alt="Zelu" width={48} height={48} draggable={false} />
            </div>
            <div className="onb-titles">
              <div className="onb-title">Welcome to Zelu</div>
              <div className="onb-subtitle">Your AI on every screen</div>
            </div>
            <p className="onb-text">
              Capture any portion of your screen instantly, consult AI regarding its content, and organize your thoughts
              into beautiful notes.
            </p>
            <button type="button" className="onb-primary onb-continue" onClick={() => setStep(2)}>
              Continue
            </button>
          </motion.div>
        ) : (
          <motion.div key="configure" className="onb-step onb-configure" {...stepMotion}>
            <div>
              <div className="onb-config-title">Configure Your AI</div>
              <div className="onb-config-sub">Zelu connects directly using your local API key.</div>
            </div>
            <div className="onb-tabs" role="tablist">
              {TABS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === t.id}
                  className={tab === t.id ? "onb-tab on" : "onb-tab"}
                  onClick={() => setTab(t.id)}
                >
                  {t.label}
                </button>
              ))}
            </div>
            <div className="onb-fields">
              {tab === "claude" && (
                <KeyField
                  label="Anthropic API Key"
                  value={claudeKey}
                  onChange={setClaudeKey}
                  placeholder="sk-ant-…"
                  hint="console.anthropic.com"
                />
              )}
              {tab === "gemini" && (
                <>
                  <KeyField
                    label="Gemini API Key"
                    value={geminiKey}
                    onChange={setGeminiKey}
                    placeholder="AIza…"
                    hint="aistudio.google.com"
                  />
                  <div className="onb-group">
                    <span className="onb-label">Default Model</span>
                    <ModelSelect
                      loading={gemini.loading}
                      fetched={geminiOptions(gemini.models)}
                      fallback={GEMINI_FALLBACK}
                      value={geminiModel}
                      onChange={setGeminiModel}
                    />
                  </div>
                </>
              )}
              {tab === "openrouter" && (
                <>
                  <KeyField
                    label="OpenRouter API Key"
                    value={openrouterKey}
                    onChange={setOpenrouterKey}
                    placeholder="sk-or-…"
                    hint="openrouter.ai/keys"
                  />
                  <div className="onb-group">
                    <span className="onb-label">Default Model</span>
                    <ModelSelect
                      loading={openrouter.loading}
                      fetched={openRouterOptions(openrouter.models)}
                      fallback={OPENROUTER_FALLBACK}
                      value={openrouterModel}
                      onChange={setOpenrouterModel}
                    />
                  </div>
                </>
              )}
            </div>
            {error !== "" && (
              <div className="onb-error" role="alert">
                {error}
              </div>
            )}
            <div className="onb-actions">
              <button type="button" className="onb-back" onClick={() => setStep(1)}>
                Back
              </button>
              <button
                type="button"
                className={currentFilled ? "onb-primary onb-start" : "onb-primary onb-start empty"}
                disabled={!canStart}
                onClick={() => void getStarted()}
              >
                {saving ? "Saving..." : "Get Started"}
              </button>
            </div>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
