export { PopupConversation, TYPEWRITER_CAP_MS, type ConversationHost, type ConversationImage } from "./conversation";
export {
  buildHistory, decodeStoredMessage, isNotesQuestion, sessionTitle, providerKey, providerName, missingKeyToast,
  type ConversationMessage, type HistoryMessage, type ProviderKeys,
} from "./messages";
