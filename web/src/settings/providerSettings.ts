import { invoke } from "../native";

import type { Provider } from "../components/chatTypes";

export type { Provider };

export interface ProviderSettings {
  claudeKey: string;
  geminiKey: string;
  geminiModel: string;
  openrouterKey: string;
  openrouterModel: string;
  provider: Provider;
}

export const DEFAULT_GEMINI_MODEL = "gemini-1.5-flash";
export const DEFAULT_OPENROUTER_MODEL = "openai/gpt-4o";

// The six settings read together; one failure fails the group.
export async function readProviderSettings(): Promise<ProviderSettings> {
  const [claudeKey, geminiKey, geminiModel, openrouterKey, openrouterModel, provider] = await Promise.all([
    invoke<string | null>("get_claude_key"),
    invoke<string | null>("get_gemini_key"),
    invoke<string | null>("get_gemini_model"),
    invoke<string | null>("get_openrouter_key"),
    invoke<string | null>("get_openrouter_model"),
    invoke<string | null>("get_active_provider"),
  ]);
  return {
    claudeKey: claudeKey ?? "",
    geminiKey: geminiKey ?? "",
    geminiModel: geminiModel ? geminiModel : DEFAULT_GEMINI_MODEL,
    openrouterKey: openrouterKey ?? "",
    openrouterModel: openrouterModel ? openrouterModel : DEFAULT_OPENROUTER_MODEL,
    provider: (provider ?? "claude") as Provider,
  };
}

export function hasAnyKey(s: ProviderSettings): boolean {
  return [s.claudeKey, s.geminiKey, s.openrouterKey].some((k) => k.trim() !== "");
}
