import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, type MouseEvent as ReactMouseEvent } from "react";
import type { AttachedImage, ChatViewMessage } from "../components/chatTypes";
import type { ChatSession } from "../components/records";
import { currentWindow, invoke, isInsideShell, subscribe } from "../native";
import { isInteractive } from "./dragRegion";
import { usePopupFeatures } from "./features";
import { OnboardingView } from "./onboarding/OnboardingView";
import { PastChatsPanel } from "./pastChats/PastChatsPanel";
import { PopupTitleBar } from "./PopupTitleBar";
import { PopupToastView } from "./PopupToast";
import { providerOptions as computeProviderOptions } from "../settings/providerOptions";
import { warmAnswerRenderer } from "../render";
import { newChatReset } from "./sessionActions";
import { hasAnyKey, readProviderSettings } from "../settings/providerSettings";
import { popupSize, WindowSizer } from "./sizing";
import { providerKey } from "./conversation/messages";
import { PopupSelectionTools } from "./selection/PopupSelectionTools";
import { matchesShortcut } from "../settings/shortcut";
import { usePopupState, type PopupStore } from "./usePopupState";
import { AskingView } from "./views/AskingView";
import { ChatView } from "./views/ChatView";
import { IdleView } from "./views/IdleView";
import "./PopupWindow.css";

function isAttachedImage(p: unknown): p is AttachedImage {
  if (!p || typeof p !== "object") return false;
  const o = p as Record<string, unknown>;
  return typeof o.imageB64 === "string" && o.imageB64 !== "";
}

function asImage(p: AttachedImage): AttachedImage {
  return {
    imageB64: p.imageB64,
    width: typeof p.width === "number" ? p.width : 0,
    height: typeof p.height === "number" ? p.height : 0,
  };
}

interface ContinueChat {
  session: ChatSession;
  messages: ChatViewMessage[];
}

function isContinueChat(p: unknown): p is ContinueChat {
  if (!p || typeof p !== "object") return false;
  const o = p as Record<string, unknown>;
  const s = o.session as Record<string, unknown> | null | undefined;
  return !!s && typeof s === "object" && typeof s.id === "string" && Array.isArray(o.messages);
}

// Reads the six provider settings; answers whether a key is set. A failed
// read changes nothing and counts as "a key is set".
async function readSettings(popup: PopupStore): Promise<boolean> {
  try {
    const s = await readProviderSettings();
    popup.applySettings(s);
    const keySet = hasAnyKey(s);
    popup.setView((v) => (!keySet ? "onboarding" : v === "onboarding" ? "hidden" : v));
    return keySet;
  } catch {
    return true;
  }
}

export function loadSessions(popup: PopupStore): Promise<void> {
  return invoke<ChatSession[]>("get_chat_sessions")
    .then((s) => popup.setSessions(Array.isArray(s) ? s : []))
    .catch((err) => console.error("Failed to load past sessions:", err));
}

export function PopupWindow() {
  const popup = usePopupState();
  const { setMessages, latest } = popup;
  const isNoteAssistantKey = useCallback(
    (e: KeyboardEvent) => matchesShortcut(e, latest.current.noteAssistantShortcut),
    [latest],
  );
  const { view, pastChatsOpen } = popup;
  const features = usePopupFeatures(popup);
  // A preview card's content changes as an edit of the card, so that it
  // outlasts a re-read of the chat.
  const editPreview = features.listActions.onEditPreview;
  const setMessageContent = useCallback(
    (id: string, content: string) => {
      if (editPreview && latest.current.messages.some((m) => m.id === id && m.role === "note_preview")) {
        editPreview(id, "content", content);
        return;
      }
      setMessages((list) => list.map((m) => (m.id === id ? { ...m, content } : m)));
    },
    [setMessages, latest, editPreview],
  );
  const rootRef = useRef<HTMLDivElement>(null);
  const started = useRef(false);
  // Handlers that outlive a render reach the latest store through this.
  const store = useRef(popup);
  store.current = popup;

  const options = useMemo(
    () => computeProviderOptions(popup.geminiModel, popup.openrouterModel),
    [popup.geminiModel, popup.openrouterModel],
  );

  // The popup is where answers stream: its renderer starts up in idle moments.
  useEffect(() => warmAnswerRenderer(), []);

  // Subscriptions for the popup's life.
  useEffect(() => {
    const p = () => store.current;
    const drops: Array<() => void> = [];
    const sub = (event: string, handler: (payload: unknown) => void) =>
      drops.push(subscribe(event, (e) => handler(e.payload)));

    invoke<string>("get_shortcut_note_assistant")
      .then((s) => {
        if (typeof s === "string") p().setNoteAssistantShortcut(s);
      })
      .catch((err) => console.error("Failed to load the note-assistant shortcut:", err));
    sub("shortcut-note-assistant-changed", (s) => {
      if (typeof s === "string") p().setNoteAssistantShortcut(s);
    });
    sub("navigate", (route) => {
      const popup = p();
      if (route === "idle") {
        popup.setPastChatsOpen(false);
        popup.setView("idle");
      } else if (route === "quick-ask") {
        popup.setPastChatsOpen(false);
        if (popup.latest.current.messages.length > 0) popup.setView("chat");
        else {
          popup.setAttachedImages([]);
          popup.setView("asking");
        }
      }
    });
    sub("selected-text", (text) => {
      if (typeof text === "string" && text !== "") p().setAskText(text);
    });
    sub("new-chat", () => {
      const popup = p();
      popup.leaveChat();
      popup.setAskText("");
      popup.setChatText("");
      popup.setErrorText("");
      popup.setAgentSteps([]);
      popup.setMessages([]);
      popup.changeSession(null);
      popup.setContentHeight(0);
      popup.setView("asking");
    });
    sub("continue-chat", (payload) => {
      if (!isContinueChat(payload)) return;
      const popup = p();
      popup.leaveChat();
      popup.setMessages(payload.messages);
      popup.changeSession(payload.session.id);
      popup.setAttachedImages([]);
      popup.setAskText("");
      popup.setChatText("");
      popup.setErrorText("");
      popup.setAgentSteps([]);
      popup.setView("chat");
      invoke("show_main_window_cmd", { route: "" }).catch((err) => console.error("Failed to show the popup:", err));
    });
    sub("screenshot-captured", (payload) => {
      if (!isAttachedImage(payload)) return;
      const popup = p();
      const { view, attachedImages, messages } = popup.latest.current;
      const image = asImage(payload);
      popup.openTicket.current++;
      popup.setPastChatsOpen(false);
      if ((view === "asking" && attachedImages.length > 0) || (view === "chat" && messages.length > 0)) {
        popup.setAttachedImages((list) => [...list, image]);
        return;
      }
      popup.setAttachedImages([image]);
      popup.setAskText("");
      popup.setErrorText("");
      popup.setAgentSteps([]);
      popup.setView("asking");
    });
    sub("reload-notes", () => void p().reloadNotes());
    sub("settings-changed", () => void readSettings(p()));
    sub("reload-chats", () => void loadSessions(p()));
    return () => drops.forEach((drop) => drop());
  }, []);

  // First start, once per component instance.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      const popup = store.current;
      const keySet = await readSettings(popup);
      if (isInsideShell() && !keySet) {
        try {
          await currentWindow.show();
        } catch {
          store.current.setView("hidden");
        }
      }
      await store.current.reloadNotes();
    })();
  }, []);

  // Popup-wide keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const popup = store.current;
      if (e.key === "Escape") {
        if (popup.latest.current.previewOpen) return;
        popup.setPastChatsOpen(false);
        if (isInsideShell()) invoke("hide_main_window").catch(() => {});
      } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "n") {
        e.preventDefault();
        newChatReset(popup);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The panel lives only in "idle" and "chat".
  useEffect(() => {
    if (view !== "idle" && view !== "chat") store.current.setPastChatsOpen(false);
  }, [view]);

  useEffect(() => {
    if (pastChatsOpen) void loadSessions(store.current);
  }, [pastChatsOpen]);

  // The native window follows the content.
  const sizer = useRef<WindowSizer | null>(null);
  if (!sizer.current) {
    sizer.current = new WindowSizer({
      setCardSize: (height, width) => {
        const root = document.documentElement.style;
        root.setProperty("--win-h", `${height}px`);
        root.setProperty("--win-w", `${width}px`);
      },
      resizeWindow: (height, width) => {
        invoke("resize_main_window", { height, width }).catch(() => {});
      },
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
  }
  const imageCount = popup.attachedImages.length;
  const { inputHeight, previewOpen, contentHeight, answering, composerMenuOpen } = popup;
  useEffect(() => {
    if (view === "hidden" || !isInsideShell() || !sizer.current) return;
    sizer.current.apply(
      popupSize({
        view,
        imageCount,
        inputHeight,
        previewOpen,
        contentHeight,
        answering,
        pastChatsOpen,
        composerMenuOpen,
        appliedHeight: sizer.current.appliedHeight,
      }),
    );
  }, [view, imageCount, inputHeight, previewOpen, contentHeight, answering, pastChatsOpen, composerMenuOpen]);
  useEffect(() => () => sizer.current?.cancel(), []);

  const onRootMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !rootRef.current || !isInsideShell()) return;
    if (isInteractive(e.target as Element, rootRef.current)) return;
    currentWindow.startDragging().catch(() => {});
  };

  const openHome = useCallback(() => {
    invoke("show_notebook_cmd", { route: "history" }).catch(() => {});
  }, []);
  const openNote = useCallback((noteId: string) => {
    invoke("show_notebook_cmd", { route: `select-note:${noteId}` }).catch((err) =>
      console.error("Failed to open note:", err),
    );
  }, []);
  const togglePastChats = useCallback(() => store.current.setPastChatsOpen((open) => !open), []);
  const completeOnboarding = useCallback(() => {
    void (async () => {
      const popup = store.current;
      await readSettings(popup);
      popup.setView("idle");
    })();
  }, []);

  const menuBelowCard = view === "asking" && composerMenuOpen;
  const className = menuBelowCard ? "window window-unclipped" : "window";

  return (
    <div className={className} ref={rootRef} data-view={view} onMouseDown={onRootMouseDown}>
      <AnimatePresence mode="wait">
        {view !== "hidden" && (
          <motion.div
            key={view}
            className="popup-view"
            data-popup-view={view}
            initial={{ opacity: 0, y: 8, filter: "blur(4px)" }}
            animate={{ opacity: 1, y: 0, filter: "blur(0px)" }}
            exit={{ opacity: 0, y: -8, filter: "blur(4px)" }}
            transition={{ duration: 0.2, ease: "easeInOut" }}
          >
            {view === "onboarding" && (
              <>
                <PopupTitleBar title="Welcome to Zelu" />
                <OnboardingView onComplete={completeOnboarding} />
              </>
            )}
            {view === "idle" && (
              <>
                <PopupTitleBar
                  title={pastChatsOpen ? "Past Chats" : "Zelu"}
                  onHistory={openHome}
                  onPastChats={togglePastChats}
                />
                <IdleView />
              </>
            )}
            {view === "asking" && (
              <AskingView popup={popup} providerOptions={options} onSubmit={features.submitAsking} />
            )}
            {view === "chat" && (
              <>
                <PopupTitleBar
                  title={pastChatsOpen ? "Past Chats" : "Zelu Chat"}
                  onHistory={openHome}
                  onPastChats={togglePastChats}
                />
                <ChatView
                  popup={popup}
                  providerOptions={options}
                  onSubmit={features.submitChat}
                  listActions={features.listActions}
                  onOpenNote={openNote}
                />
              </>
            )}
          </motion.div>
        )}
      </AnimatePresence>
      {pastChatsOpen && <PastChatsPanel popup={popup} />}
      <PopupSelectionTools
        active={view === "chat"}
        messages={popup.messages}
        setMessageContent={setMessageContent}
        ai={{ provider: popup.provider, apiKey: providerKey(popup), geminiModel: popup.geminiModel, openrouterModel: popup.openrouterModel }}
        isNoteAssistantKey={isNoteAssistantKey}
      />
      <PopupToastView toast={popup.toast.current} />
    </div>
  );
}
