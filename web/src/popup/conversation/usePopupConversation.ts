import { useEffect, useMemo, useRef } from "react";
import { isSaveRequest } from "../save/saveRequest";
import type { PopupStore } from "../usePopupState";
import { PopupConversation } from "./conversation";

export interface PopupConversationActions {
  conversation: PopupConversation;
  submitAsking: () => void;
  submitChat: () => void;
}

// The conversation on the popup's state. `onSaveRequest` takes the save
// branch of a submit (the composer text, trimmed).
export function usePopupConversation(
  popup: PopupStore,
  onSaveRequest?: (text: string) => void,
): PopupConversationActions {
  const store = useRef(popup);
  store.current = popup;
  const saveRef = useRef(onSaveRequest);
  saveRef.current = onSaveRequest;

  const actions = useMemo(() => {
    const p = () => store.current;
    const conversation = new PopupConversation({
      messages: () => p().latest.current.messages,
      updateMessages: (update) => p().setMessages(update),
      sessionId: () => p().sessionOnScreen.current,
      setSessionId: (id) => p().changeSession(id),
      showChat: () => {
        p().setView("chat");
        p().setPastChatsOpen(false);
      },
      setAnswering: (a) => p().setAnswering(a),
      setErrorText: (t) => p().setErrorText(t),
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
    const submit = (from: "asking" | "chat") => {
      const v = p().latest.current;
      const text = (from === "asking" ? v.askText : v.chatText).trim();
      const images = v.attachedImages;
      if (!text && images.length === 0) return;
      if (text && isSaveRequest(text) && saveRef.current) {
        saveRef.current(text);
        return;
      }
      conversation.submitQuestion(text, images, () => {
        if (from === "asking") p().setAskText("");
        else p().setChatText("");
        p().setAttachedImages([]);
      });
    };
    return { conversation, submitAsking: () => submit("asking"), submitChat: () => submit("chat") };
  }, []);

  useEffect(() => actions.conversation.followStore(), [actions]);
  useEffect(() => actions.conversation.noticeMessages(popup.messages), [actions, popup.messages]);
  return actions;
}
