import { useEffect, useMemo } from "react";
import type { PopupConversation } from "./conversation";
import { usePopupConversation } from "./conversation/usePopupConversation";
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

// Both composers: a save request goes to the save flow, anything else is a
// question.
export function usePopupFeatures(popup: PopupStore): PopupFeatures {
  const save = usePopupSaveFlow(popup);
  const { conversation, submitAsking, submitChat } = usePopupConversation(popup, (text) => void save.submit(text));

  // Leaving the chat on screen (new chat, another session, continue-chat):
  // running requests keep to their own chat, and the last saved note belongs
  // to the chat that is gone.
  const handlers = popup.leaveChatHandlers;
  useEffect(() => {
    const leave = () => {
      conversation.leave();
      save.flow.reset();
    };
    const list = handlers.current;
    list.push(leave);
    return () => {
      const i = list.indexOf(leave);
      if (i >= 0) list.splice(i, 1);
    };
  }, [conversation, save, handlers]);
  return useMemo(
    () => ({
      submitAsking,
      submitChat,
      listActions: {
        onSaveChoice: save.onSaveChoice,
        onConfirmSave: save.onConfirmSave,
        onConfirmPressed: save.onConfirmPressed,
        onCancelPreview: save.onCancelPreview,
        onEditPreview: save.onEditPreview,
      },
      conversation,
    }),
    [conversation, submitAsking, submitChat, save],
  );
}
