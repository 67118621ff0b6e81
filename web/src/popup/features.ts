import type { PopupStore } from "./usePopupState";
import type { ChatListActions } from "./views/ChatView";

// What the conversation and the save flow give the popup's views: the send
// actions of the two composers and the save flow's actions on the message list.
export interface PopupFeatures {
  submitAsking: () => void;
  submitChat: () => void;
  listActions: ChatListActions;
}

const NONE: PopupFeatures = {
  submitAsking: () => {},
  submitChat: () => {},
  listActions: {},
};

// The conversation plugs in here: return its hook's actions.
export function usePopupFeatures(popup: PopupStore): PopupFeatures {
  void popup;
  return NONE;
}
