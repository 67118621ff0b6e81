import { useCallback, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { AgentStep, AttachedImage, ChatViewMessage, Provider } from "../components/chatTypes";
import type { ChatSession, Note } from "../components/records";
import { invoke } from "../native";
import type { PopupView } from "./popupTypes";
import { DEFAULT_GEMINI_MODEL, DEFAULT_OPENROUTER_MODEL, type ProviderSettings } from "../settings/providerSettings";
import { useToast, type ToastApi } from "./PopupToast";

type Setter<T> = Dispatch<SetStateAction<T>>;

// The popup's state as one value; every popup feature reads and changes it
// through this store.
export interface PopupValues {
  view: PopupView;
  attachedImages: AttachedImage[];
  askText: string;
  chatText: string;
  messages: ChatViewMessage[];
  answering: boolean;
  sessionId: string | null;
  errorText: string;
  claudeKey: string;
  geminiKey: string;
  openrouterKey: string;
  geminiModel: string;
  openrouterModel: string;
  provider: Provider;
  inputHeight: number;
  previewOpen: boolean;
  contentHeight: number;
  pastChatsOpen: boolean;
  sessions: ChatSession[];
  sessionSearch: string;
  composerMenuOpen: boolean;
  noteAssistantShortcut: string;
  agentSteps: AgentStep[];
  notes: Note[];
  // Moves on whenever the popup leaves the chat on screen; what is keyed by
  // it (the composers) starts afresh with the next chat.
  chatKey: number;
}

export interface PopupStore extends PopupValues {
  setView: Setter<PopupView>;
  setAttachedImages: Setter<AttachedImage[]>;
  setAskText: Setter<string>;
  setChatText: Setter<string>;
  setMessages: Setter<ChatViewMessage[]>;
  setAnswering: Setter<boolean>;
  setErrorText: Setter<string>;
  setProvider: Setter<Provider>;
  setInputHeight: Setter<number>;
  setComposerPreviewOpen: Setter<boolean>;
  setListPreviewOpen: Setter<boolean>;
  setContentHeight: Setter<number>;
  setPastChatsOpen: Setter<boolean>;
  setSessions: Setter<ChatSession[]>;
  setSessionSearch: Setter<string>;
  setComposerMenuOpen: Setter<boolean>;
  setNoteAssistantShortcut: Setter<string>;
  setAgentSteps: Setter<AgentStep[]>;
  setNotes: Setter<Note[]>;
  applySettings: (s: ProviderSettings) => void;
  // The latest values, for listeners that outlive a render.
  latest: { readonly current: PopupValues };
  toast: ToastApi;
  // Sets the session of the chat on screen; `sessionOnScreen` has it at once.
  changeSession: (id: string | null) => void;
  // The session of the chat on screen, moved by changeSession itself rather
  // than at the next render: a request that created the session reads it back
  // before React has rendered it.
  sessionOnScreen: { readonly current: string | null };
  // The conversation on screen is being left (new chat, another session):
  // requests still running keep to their own chat. Set by the features.
  leaveChatHandlers: { current: Array<() => void> };
  leaveChat: () => void;
  // The chatKey of the chat on screen, moved by leaveChat itself rather than
  // at the next render: what a chat started checks it before it writes.
  chatOnScreen: { readonly current: number };
  // Moves on when the popup leaves the chat or a capture starts a question:
  // a past session that was still loading must not replace what came after.
  openTicket: { current: number };
  reloadNotes: () => Promise<void>;
}

export function usePopupState(): PopupStore {
  const [view, setView] = useState<PopupView>("hidden");
  const [attachedImages, setAttachedImages] = useState<AttachedImage[]>([]);
  const [askText, setAskText] = useState("");
  const [chatText, setChatText] = useState("");
  const [messages, setMessages] = useState<ChatViewMessage[]>([]);
  const [answering, setAnswering] = useState(false);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [errorText, setErrorText] = useState("");
  const [settings, setSettings] = useState<ProviderSettings>({
    claudeKey: "",
    geminiKey: "",
    openrouterKey: "",
    geminiModel: DEFAULT_GEMINI_MODEL,
    openrouterModel: DEFAULT_OPENROUTER_MODEL,
    provider: "claude",
  });
  const [provider, setProvider] = useState<Provider>("claude");
  const [inputHeight, setInputHeight] = useState(30);
  const [composerPreviewOpen, setComposerPreviewOpen] = useState(false);
  const [listPreviewOpen, setListPreviewOpen] = useState(false);
  const [contentHeight, setContentHeight] = useState(0);
  const [pastChatsOpen, setPastChatsOpen] = useState(false);
  const [sessions, setSessions] = useState<ChatSession[]>([]);
  const [sessionSearch, setSessionSearch] = useState("");
  const [composerMenuOpen, setComposerMenuOpen] = useState(false);
  const [noteAssistantShortcut, setNoteAssistantShortcut] = useState("ctrl+enter");
  const [agentSteps, setAgentSteps] = useState<AgentStep[]>([]);
  const [notes, setNotes] = useState<Note[]>([]);
  const [chatKey, setChatKey] = useState(0);
  const toast = useToast();

  const values: PopupValues = {
    view,
    attachedImages,
    askText,
    chatText,
    messages,
    answering,
    sessionId,
    errorText,
    claudeKey: settings.claudeKey,
    geminiKey: settings.geminiKey,
    openrouterKey: settings.openrouterKey,
    geminiModel: settings.geminiModel,
    openrouterModel: settings.openrouterModel,
    provider,
    inputHeight,
    previewOpen: composerPreviewOpen || listPreviewOpen,
    contentHeight,
    pastChatsOpen,
    sessions,
    sessionSearch,
    composerMenuOpen,
    noteAssistantShortcut,
    agentSteps,
    notes,
    chatKey,
  };
  const latest = useRef(values);
  latest.current = values;

  const applySettings = useCallback((s: ProviderSettings) => {
    setSettings(s);
    setProvider(s.provider);
  }, []);

  const leaveChatHandlers = useRef<Array<() => void>>([]);
  const openTicket = useRef(0);
  const chatOnScreen = useRef(0);
  const leaveChat = useCallback(() => {
    openTicket.current++;
    setChatKey(++chatOnScreen.current);
    leaveChatHandlers.current.forEach((leave) => leave());
  }, []);
  const reloadNotes = useCallback(
    () =>
      invoke<Note[]>("get_notes")
        .then((n) => setNotes(Array.isArray(n) ? n : []))
        .catch((err) => console.error("Failed to load notes", err)),
    [],
  );

  const sessionOnScreen = useRef<string | null>(null);
  const changeSession = useCallback((id: string | null) => {
    sessionOnScreen.current = id;
    setSessionId(id);
  }, []);

  const setters = useMemo(
    () => ({
      setView,
      setAttachedImages,
      setAskText,
      setChatText,
      setMessages,
      setAnswering,
      setErrorText,
      setProvider,
      setInputHeight,
      setComposerPreviewOpen,
      setListPreviewOpen,
      setContentHeight,
      setPastChatsOpen,
      setSessions,
      setSessionSearch,
      setComposerMenuOpen,
      setNoteAssistantShortcut,
      setAgentSteps,
      setNotes,
      applySettings,
      changeSession,
      leaveChat,
      reloadNotes,
    }),
    [applySettings, changeSession, leaveChat, reloadNotes],
  );

  return { ...values, ...setters, latest, toast, leaveChatHandlers, openTicket, chatOnScreen, sessionOnScreen };
}
