// Shapes shared by the chat views of the popup and the notebook.

export type Provider = "claude" | "gemini" | "openrouter";

// An image waiting to be sent with a question; also the payload of
// "screenshot-captured". `width`/`height` are the capture's CSS size, 0 for a
// pasted or uploaded image.
export interface AttachedImage {
  imageB64: string;
  width: number;
  height: number;
}

// An entry of the composer's model menu.
export interface ProviderOption {
  id: Provider;
  label: string;
}

// A message as the chat views show it.
export interface ChatViewMessage {
  id: string;
  role: string;
  content: string;
  screenshot?: string | null;
  screenshots?: string[] | null;
  actionOptions?: string[] | null;
  previewTitle?: string | null;
  previewSubject?: string | null;
  previewTags?: string[] | null;
  savedNoteId?: string | null;
}

export type { AgentStep } from "./save/AgentStepList";
