export { PopupConversation, TYPEWRITER_CAP_MS, type ConversationHost, type ConversationImage } from "./conversation";
export {
  buildHistory, readStoredMessage, isNotesQuestion, sessionTitle, providerKey, providerName, missingKeyToast,
  type HistoryMessage, type ProviderKeys,
} from "./messages";
