// What the notebook view hands the chats-mode conversation pane
// (./conversation/ConversationPane).
import type { Provider } from "../components/chatTypes";
import type { ProviderOption } from "../components/chatTypes";
import type { ChatSession, Note } from "./types";

// What the conversation pane offers back to the notebook view.
export interface ConversationPaneApi {
  // Hands a session (the open one when none is given) to the popup.
  openSessionInPopup: (sessionId?: string) => void;
}

export interface ConversationPaneProps {
  sessions: ChatSession[];
  // The open conversation (none: nothing open).
  selectedSessionId: string | null;
  onSelectSession: (id: string | null) => void;
  reloadSessions: () => Promise<void>;
  provider: Provider;
  onProviderChange: (provider: Provider) => void;
  apiKey: string;
  geminiModel: string;
  openrouterModel: string;
  providerOptions: ProviderOption[];
  notes: Note[];
  onSelectNote: (id: string | null) => void;
  onContinueChat: (session: ChatSession, messages: unknown[]) => void;
  // The pane registers its operations here while it is mounted (null when it goes).
  registerApi: (api: ConversationPaneApi | null) => void;
}
