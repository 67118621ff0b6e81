import type { GeminiModel, OpenRouterModel } from "../../components/modelLists";

export interface ModelOption {
  value: string;
  label: string;
}

// Offered while the fetched list is empty.
export const OPENROUTER_FALLBACK: ModelOption[] = [
  { value: "openai/gpt-4o", label: "GPT-4o (Recommended)" },
  { value: "openai/gpt-4o-mini", label: "GPT-4o mini" },
  { value: "anthropic/claude-3.5-sonnet", label: "Claude 3.5 Sonnet" },
  { value: "meta-llama/llama-3-70b-instruct", label: "Llama 3 70B" },
  { value: "google/gemini-pro-1.5", label: "Gemini 1.5 Pro" },
];

export const GEMINI_FALLBACK: ModelOption[] = [
  { value: "gemini-1.5-flash", label: "Gemini 1.5 Flash (Recommended)" },
  { value: "gemini-1.5-pro", label: "Gemini 1.5 Pro" },
  { value: "gemini-2.0-flash", label: "Gemini 2.0 Flash" },
];

export const openRouterOptions = (models: OpenRouterModel[]): ModelOption[] =>
  models.map((m) => ({ value: m.id, label: m.name || m.id }));

export const geminiOptions = (models: GeminiModel[]): ModelOption[] =>
  models.map((m) => ({ value: m.name, label: m.displayName }));

// What a model select offers once its list has come: the fetched list, or
// the fallback while that is empty.
export const offeredModels = (fetched: ModelOption[], fallback: ModelOption[]): ModelOption[] =>
  fetched.length > 0 ? fetched : fallback;

// The model the select shows, and so the one saved: the chosen one while it
// is offered, else the first entry offered.
export function shownModel(offered: readonly ModelOption[], chosen: string): string {
  if (offered.length === 0 || offered.some((o) => o.value === chosen)) return chosen;
  return offered[0].value;
}
