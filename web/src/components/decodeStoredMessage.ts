// One decoder of stored chat rows for every chat view.
export { decodeStoredMessage } from "../popup/conversation/messages";
