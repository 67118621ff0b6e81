// The popup conversation: a submitted question shown, stored, sent with its
// history and answered (streamed and typed out, or from the saved notes),
// and the open chat kept in step with the store.
//
// Every request belongs to the chat it was sent in. When the popup opens
// another chat or starts a new one (`leave`), a request still running no
// longer touches what the popup shows; its answer is still stored in its
// own session.
import { errorText, invoke, subscribe } from "../../native";
import { startAnswerStream, TypewriterQueue, uuidV4 } from "../../stream";
import type { ChatViewMessage } from "../../components/chatTypes";
import type { StoredChatRow } from "../../components/storedRows";
import {
  buildHistory, readStoredMessage, defaultQuestion, isNotesQuestion, missingKeyToast, providerKey, providerModel,
  sessionTitle, type ProviderKeys,
} from "./messages";

export const TYPEWRITER_CAP_MS = 4000;
export const TOAST_MS = 4000;

export interface ConversationImage {
  imageB64: string;
}

export interface ConversationHost {
  messages(): ChatViewMessage[];
  updateMessages(update: (messages: ChatViewMessage[]) => ChatViewMessage[]): void;
  sessionId(): string | null;
  setSessionId(id: string): void;
  showChat(): void;
  setAnswering(answering: boolean): void;
  setErrorText(text: string): void;
  settings(): ProviderKeys;
  showToast(text: string, durationMs: number): void;
}

export class PopupConversation {
  // Changes whenever the popup leaves the chat on screen.
  private chatEpoch = 0;
  // Changes whenever a reload result would be stale: a new question, another chat.
  private reloadEpoch = 0;
  private answeringNow = false;
  // The question of the request whose answer the popup is waiting for.
  private waitingFor: string | null = null;

  constructor(private readonly host: ConversationHost) {}

  get answering(): boolean {
    return this.answeringNow;
  }

  private setAnswering(value: boolean): void {
    this.answeringNow = value;
    if (!value) this.waitingFor = null;
    this.host.setAnswering(value);
  }

  // The popup opens another chat, starts a new one, or continues one from
  // the notebook: requests still running keep to their own chat.
  leave(): void {
    this.chatEpoch++;
    this.reloadEpoch++;
    this.waitingFor = null;
    this.setAnswering(false);
  }

  // Called with the messages on screen after every change: when the
  // question being answered is no longer among them, the popup has left
  // that chat (a new chat, a past session, a continued chat).
  noticeMessages(messages: readonly ChatViewMessage[]): void {
    if (this.waitingFor !== null && !messages.some((m) => m.id === this.waitingFor)) this.leave();
  }

  // Returns false, and shows the toast, when the provider has no key.
  private checkKey(): boolean {
    const settings = this.host.settings();
    if (providerKey(settings)) return true;
    this.host.showToast(missingKeyToast(settings.provider), TOAST_MS);
    invoke("show_notebook_cmd", { route: "preferences" }).catch((err) => console.error(err));
    return false;
  }

  // The non-save branch of a composer's submit. The key is checked before
  // the composer is emptied, so a question without a key stays where it was
  // typed, with its images.
  submitQuestion(text: string, images: readonly ConversationImage[], clearComposer: () => void): void {
    const trimmed = text.trim();
    if (!trimmed && images.length === 0) return;
    if (!this.checkKey()) return;
    clearComposer();
    void this.sendQuestion(trimmed, images);
  }

  async sendQuestion(rawText: string, images: readonly ConversationImage[]): Promise<void> {
    const host = this.host;
    const text = rawText.trim();
    if (!text && images.length === 0) return;
    if (!this.checkKey()) return;
    const settings = host.settings();
    const key = providerKey(settings);
    const shots = images.map((i) => i.imageB64);
    const before = host.messages();
    const question: ChatViewMessage = {
      id: uuidV4(),
      role: "user",
      content: text,
      screenshot: shots[0] ?? null,
      ...(shots.length ? { screenshots: shots } : {}),
    };
    const epoch = this.chatEpoch;
    this.reloadEpoch++;
    const current = () => this.chatEpoch === epoch;

    host.updateMessages((m) => [...m, question]);
    host.showChat();
    this.waitingFor = question.id;
    this.setAnswering(true);
    host.setErrorText("");

    // The chat of this turn, whatever the popup shows by the time it ends.
    let sessionId = host.sessionId();
    try {
      if (!sessionId) {
        const session = await invoke<{ id: string }>("create_chat_session", { title: sessionTitle(text) });
        sessionId = session.id;
        if (current()) host.setSessionId(sessionId);
      }
      await invoke("add_chat_message", {
        sessionId,
        role: "user",
        content: text,
        screenshot: shots.length ? JSON.stringify(shots) : null,
      });
    } catch (err) {
      console.error("Session persistence failed:", err);
    }

    const storeAnswer = (content: string) => {
      if (!sessionId) return;
      invoke("add_chat_message", { sessionId, role: "assistant", content, screenshot: null }).catch((err) =>
        console.error("Assistant persist failed:", err),
      );
    };
    const history = buildHistory(before, question);

    if (isNotesQuestion(text)) {
      try {
        const answer = await invoke<string>("query_notes_kb", { provider: settings.provider, apiKey: key, question: text });
        const content = typeof answer === "string" ? answer : "";
        if (current()) {
          host.updateMessages((m) => [...m, { id: uuidV4(), role: "assistant", content }]);
          this.setAnswering(false);
        }
        storeAnswer(content);
      } catch (err) {
        if (current()) {
          this.setAnswering(false);
          host.setErrorText(errorText(err));
        }
      }
      return;
    }

    const placeholderId = uuidV4();
    if (current()) host.updateMessages((m) => [...m, { id: placeholderId, role: "assistant", content: "" }]);
    const setContent = (content: string) =>
      host.updateMessages((m) =>
        m.some((x) => x.id === placeholderId) ? m.map((x) => (x.id === placeholderId ? { ...x, content } : x)) : m,
      );
    const removePlaceholder = (onlyIfEmpty: boolean) =>
      host.updateMessages((m) => m.filter((x) => x.id !== placeholderId || (onlyIfEmpty && x.content !== "")));

    const typewriter = new TypewriterQueue((typed) => {
      if (current()) setContent(typed);
      else typewriter.stop();
    });

    const stream = startAnswerStream(
      {
        provider: settings.provider,
        apiKey: key,
        imagesB64: shots,
        question: defaultQuestion(text, shots.length),
        history,
        model: providerModel(settings),
        systemPrompt: null,
      },
      {
        onChunk: (chunk) => typewriter.push(chunk),
        onEnd: (fullText) => {
          void typewriter.drain(TYPEWRITER_CAP_MS).then(() => {
            typewriter.stop();
            if (current()) {
              this.setAnswering(false);
              setContent(fullText);
            }
            storeAnswer(fullText);
          });
        },
        onError: (error) => {
          typewriter.stop();
          if (!current()) return;
          this.setAnswering(false);
          host.setErrorText(error);
          removePlaceholder(true);
        },
        onRejected: (error) => {
          typewriter.stop();
          if (!current()) return;
          this.setAnswering(false);
          host.setErrorText(error);
          removePlaceholder(false);
        },
      },
    );
    await stream.done;
  }

  // Follows the stored chat: "reload-chat-messages" for the open session,
  // while no answer is in progress. Returns the disposer.
  followStore(): () => void {
    return subscribe<unknown>("reload-chat-messages", (e) => {
      const sessionId = this.host.sessionId();
      if (!sessionId || e.payload !== sessionId || this.answeringNow) return;
      void this.reload(sessionId);
    });
  }

  private async reload(sessionId: string): Promise<void> {
    const epoch = this.reloadEpoch;
    try {
      const rows = await invoke<StoredChatRow[]>("get_chat_messages", { sessionId });
      // A question sent meanwhile, or another chat opened, makes this stale.
      if (epoch !== this.reloadEpoch || this.host.sessionId() !== sessionId || this.answeringNow) return;
      const list: ChatViewMessage[] = Array.isArray(rows) ? rows.map(readStoredMessage) : [];
      this.host.updateMessages(() => list);
    } catch (err) {
      console.error("Failed to reload active chat messages:", err);
    }
  }
}
