import { useEffect, useMemo, useRef } from "react";
import type { ChatViewMessage } from "../components/chatTypes";
import { PopupConversation, type ConversationMessage } from "./conversation";
import { isSaveRequest } from "./save/saveRequest";
import { usePopupSaveFlow } from "./save/usePopupSaveFlow";
import type { PopupStore } from "./usePopupState";
import type { ChatListActions } from "./views/ChatView";

// What the conversation and the save flow give the popup's views: the send
// actions of the two composers and the save flow's actions on the message list.
export interface PopupFeatures {
  submitAsking: () => void;
  submitChat: () => void;
  listActions: ChatListActions;
  conversation: PopupConversation;
}

export function usePopupFeatures(popup: PopupStore): PopupFeatures {
  const store = useRef(popup);
  store.current = popup;
  const save = usePopupSaveFlow(popup);

  const conversation = useMemo(() => {
    const p = () => store.current;
    return new PopupConversation({
      messages: () => p().latest.current.messages as ConversationMessage[],
      updateMessages: (update) => p().setMessages((m) => update(m as ConversationMessage[]) as ChatViewMessage[]),
      sessionId: () => p().latest.current.sessionId,
      setSessionId: (id) => p().changeSession(id),
      showChat: () => p().setView("chat"),
      setAnswering: (answering) => p().setAnswering(answering),
      setErrorText: (text) => p().setErrorText(text),
      settings: () => {
        const v = p().latest.current;
        return {
          provider: v.provider,
          claudeKey: v.claudeKey,
          geminiKey: v.geminiKey,
          openrouterKey: v.openrouterKey,
          geminiModel: v.geminiModel,
          openrouterModel: v.openrouterModel,
        };
      },
      showToast: (text, ms) => p().toast.show(text, ms),
    });
  }, []);

  useEffect(() => conversation.followStore(), [conversation]);

  return useMemo(() => {
    const p = () => store.current;
    // Both composers: a save request goes to the save flow, anything else is
    // a question.
    const submit = (composer: "ask" | "chat") => {
      const v = p().latest.current;
      const text = composer === "ask" ? v.askText : v.chatText;
      const trimmed = text.trim();
      if (isSaveRequest(trimmed)) {
        void save.submit(trimmed);
        return;
      }
      conversation.submitQuestion(text, v.attachedImages, () => {
        const popup = p();
        if (composer === "ask") popup.setAskText("");
        else popup.setChatText("");
        popup.setAttachedImages([]);
      });
    };
    return {
      submitAsking: () => submit("ask"),
      submitChat: () => submit("chat"),
      listActions: {
        onSaveChoice: save.onSaveChoice,
        onConfirmSave: save.onConfirmSave,
        onCancelPreview: save.onCancelPreview,
        onEditPreview: save.onEditPreview,
      },
      conversation,
    };
  }, [conversation, save]);
}
