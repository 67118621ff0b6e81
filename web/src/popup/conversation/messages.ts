// The popup conversation's pure rules: the history sent with a question,
// note questions, session titles, provider keys and stored rows.
import type { ChatViewMessage } from "../../components/chatTypes";
import { decodeStoredMessage } from "../../components/decodeStoredMessage";
import type { StoredChatRow } from "../../components/storedRows";
import { previewState } from "../save/previewState";

export interface HistoryMessage {
  role: string;
  content: string;
  screenshot: string | null;
}

export const HISTORY_LIMIT = 20;

// The turns sent with a question: the earlier messages and the new one,
// trimmed to the first and the last 19 when there are more than 20, then
// without the new one itself.
export function buildHistory(before: readonly ChatViewMessage[], question: ChatViewMessage): HistoryMessage[] {
  let all = [...before, question];
  if (all.length > HISTORY_LIMIT) all = [all[0], ...all.slice(all.length - (HISTORY_LIMIT - 1))];
  return all.slice(0, -1).map((m) => ({
    role: m.role === "action" ? "user" : m.role,
    content: m.content,
    screenshot: m.screenshot ? m.screenshot : null,
  }));
}

const NOTE_PHRASES = ["my notes", "saved notes", "in my notes", "notes say about", "query my notes", "search my notes"];

export function isNotesQuestion(text: string): boolean {
  const lower = text.toLowerCase();
  return NOTE_PHRASES.some((p) => lower.includes(p));
}

// The first 40 characters (whole code points), or "Screenshot" for a
// question without text.
export function sessionTitle(text: string): string {
  return text ? Array.from(text).slice(0, 40).join("") : "Screenshot";
}

export function defaultQuestion(text: string, imageCount: number): string {
  if (text) return text;
  return imageCount >= 2 ? "Compare these two screenshots." : "What is this?";
}

export interface ProviderKeys {
  provider: string;
  claudeKey: string;
  geminiKey: string;
  openrouterKey: string;
  geminiModel: string;
  openrouterModel: string;
}

export function providerKey(s: ProviderKeys): string {
  return s.provider === "claude" ? s.claudeKey : s.provider === "gemini" ? s.geminiKey : s.openrouterKey;
}

export function providerName(provider: string): string {
  return provider === "claude" ? "Claude" : provider === "gemini" ? "Gemini" : "OpenRouter";
}

export function providerModel(s: ProviderKeys): string | null {
  return s.provider === "openrouter" ? s.openrouterModel : s.provider === "gemini" ? s.geminiModel : null;
}

export function missingKeyToast(provider: string): string {
  return `API Key missing for ${providerName(provider)}. Opening Settings...`;
}

// A stored row as this page shows it: under the id this page first showed it
// by, with the card edits and saves this page made laid over the save flow's
// rows (see previewState).
export function readStoredMessage(row: StoredChatRow): ChatViewMessage {
  return previewState.apply(decodeStoredMessage(row));
}
