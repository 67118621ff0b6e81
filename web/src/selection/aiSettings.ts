// The provider, key and models an AI request of the selection tools is sent with.
import type { AnswerStreamRequest } from "../stream";

export interface AiSettings {
  provider: string;
  apiKey: string;
  openrouterModel: string;
  geminiModel: string;
}

export function modelFor(ai: AiSettings): string | null {
  if (ai.provider === "openrouter") return ai.openrouterModel;
  if (ai.provider === "gemini") return ai.geminiModel;
  return null;
}

export function streamRequest(ai: AiSettings, imagesB64: string[], question: string, systemPrompt: string): AnswerStreamRequest {
  return { provider: ai.provider, apiKey: ai.apiKey, imagesB64, question, history: null, model: modelFor(ai), systemPrompt };
}
