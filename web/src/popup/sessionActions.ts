import type { ChatMessage, ChatSession } from "../components/records";
import { invoke } from "../native";
import { readStoredMessage } from "./conversation";
import type { PopupStore } from "./usePopupState";

// Starts over: an empty "asking" view; the next question creates a session.
export function newChatReset(popup: PopupStore): void {
  popup.leaveChat();
  popup.setAttachedImages([]);
  popup.setAskText("");
  popup.setChatText("");
  popup.setErrorText("");
  popup.setAgentSteps([]);
  popup.setMessages([]);
  popup.changeSession(null);
  popup.setContentHeight(0);
  popup.setView("asking");
  popup.setPastChatsOpen(false);
  popup.setSessionSearch("");
}

// Opens a stored session as the popup's conversation.
// A new chat, another session, "continue-chat" or a capture that comes while
// it loads wins: the late rows are dropped.
export async function openSession(popup: PopupStore, session: ChatSession): Promise<void> {
  const ticket = ++popup.openTicket.current;
  let rows: ChatMessage[];
  try {
    rows = await invoke<ChatMessage[]>("get_chat_messages", { sessionId: session.id });
  } catch (err) {
    console.error("Failed to load messages for session:", err);
    return;
  }
  if (popup.openTicket.current !== ticket) return;
  popup.leaveChat();
  popup.setMessages((Array.isArray(rows) ? rows : []).map(readStoredMessage));
  popup.changeSession(session.id);
  popup.setAttachedImages([]);
  popup.setAskText("");
  popup.setChatText("");
  popup.setErrorText("");
  popup.setAgentSteps([]);
  popup.setView("chat");
  popup.setPastChatsOpen(false);
  popup.setSessionSearch("");
}
