// The popup conversation: a submitted question shown, stored, sent with its
// history and answered (streamed and typed out, or from the saved notes),
// and the open chat kept in step with the store.
//
// Every request belongs to the chat it was sent in. When the popup opens
// another chat or starts a new one (`leave`), a request still running no
// longer touches what the popup shows; its answer is still stored in its
// own session.
import { errorText, invoke, subscribe } from "../../native";
import { FrameLatch, startAnswerStream, TypewriterQueue, uuidV4 } from "../../stream";
import type { ChatViewMessage } from "../../components/chatTypes";
import type { StoredChatRow } from "../../components/storedRows";
import { previewState } from "../save/previewState";
import { rowsToRestore } from "./restoreRows";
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

// The session that took over a deleted one, and the messages stored in it.
interface Replacement {
  sessionId: string;
  restored: Set<string>;
}

// How a request ended: the session it went to and its answer as stored.
interface EndedTurn {
  sessionId: string | null;
  answer: ChatViewMessage | null;
}

// A message placed right after another one (at the end when that is gone).
function insertAfter(list: ChatViewMessage[], afterId: string, message: ChatViewMessage): ChatViewMessage[] {
  const i = list.findIndex((m) => m.id === afterId);
  return i < 0 ? [...list, message] : [...list.slice(0, i + 1), message, ...list.slice(i + 1)];
}

// The messages with an answer as it ended, whether or not the screen shows it yet.
function withAnswer(list: readonly ChatViewMessage[], answer: ChatViewMessage | null): ChatViewMessage[] {
  if (!answer) return [...list];
  return list.some((m) => m.id === answer.id) ? list.map((m) => (m.id === answer.id ? answer : m)) : [...list, answer];
}

export class PopupConversation {
  // Changes whenever the popup leaves the chat on screen.
  private chatEpoch = 0;
  // Changes whenever a reload result would be stale: a new question, another chat.
  private reloadEpoch = 0;
  private answeringNow = false;
  // The questions of this chat still waiting for their answers, oldest first.
  private waitingFor: string[] = [];
  // The last request of the chat on screen: a question sent while it runs
  // (the "asking" composer stays usable) waits for it, so that answers come
  // one at a time and each question's history holds the answers before it.
  private tail: { epoch: number; done: Promise<EndedTurn> } | null = null;

  // Sessions found deleted while open, with the session that took over.
  private replacing = new Map<string, Promise<Replacement | null>>();

  constructor(private readonly host: ConversationHost) {}

  get answering(): boolean {
    return this.answeringNow;
  }

  private setAnswering(value: boolean): void {
    this.answeringNow = value;
    this.host.setAnswering(value);
  }

  // One request of the chat on screen has ended (answered, failed or left).
  private settled(questionId: string): void {
    this.waitingFor = this.waitingFor.filter((id) => id !== questionId);
    if (this.waitingFor.length === 0) this.setAnswering(false);
  }

  // The popup opens another chat, starts a new one, or continues one from
  // the notebook: requests still running keep to their own chat.
  leave(): void {
    this.chatEpoch++;
    this.reloadEpoch++;
    this.waitingFor = [];
    this.setAnswering(false);
  }

  // Called with the messages on screen after every change: when a question
  // being answered is no longer among them, the popup has left that chat (a
  // new chat, a past session, a continued chat).
  noticeMessages(messages: readonly ChatViewMessage[]): void {
    if (this.waitingFor.some((q) => !messages.some((m) => m.id === q))) this.leave();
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
    const shots = images.map((i) => i.imageB64);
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

    const previous = this.tail && this.tail.epoch === epoch ? this.tail.done : null;
    let finish: (turn: EndedTurn) => void = () => {};
    this.tail = { epoch, done: new Promise<EndedTurn>((resolve) => (finish = resolve)) };

    host.updateMessages((m) => [...m, question]);
    host.showChat();
    this.waitingFor.push(question.id);
    this.setAnswering(true);
    host.setErrorText("");

    const submittedIn = host.sessionId();
    const shownAtSubmit = host.messages();
    let ended: EndedTurn = { sessionId: submittedIn, answer: null };
    try {
      // The request before this one first ends; its session is this one's
      // when it created the chat's session meanwhile, and its answer, as it
      // ended, goes into this one's history.
      const prev = previous ? await previous : { sessionId: null, answer: null };
      const sessionId = (current() ? host.sessionId() : submittedIn) ?? prev.sessionId;
      ended = await this.answer(question, shots, sessionId, current, shownAtSubmit, prev.answer);
    } finally {
      if (current()) this.settled(question.id);
      finish(ended);
    }
  }

  // Stores the turn and gets its answer; answers the session it went to.
  private async answer(
    question: ChatViewMessage,
    shots: string[],
    startSession: string | null,
    current: () => boolean,
    shownAtSubmit: readonly ChatViewMessage[],
    previousAnswer: ChatViewMessage | null,
  ): Promise<EndedTurn> {
    const host = this.host;
    const text = question.content;
    const settings = host.settings();
    const key = providerKey(settings);
    // The chat as it was before this question (answers of earlier questions
    // included, now that they have ended).
    const shown = current() ? host.messages() : shownAtSubmit;
    const at = shown.findIndex((m) => m.id === question.id);
    const before = withAnswer(at >= 0 ? shown.slice(0, at) : shown, previousAnswer);

    // The chat of this turn, whatever the popup shows by the time it ends.
    let sessionId = startSession;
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
      // The open session deleted meanwhile (by the notebook): the chat goes
      // on in a new one that holds what it shows, this question included.
      const next = sessionId && current() ? await this.replaceDeleted(sessionId) : null;
      if (next) {
        sessionId = next.sessionId;
        if (!next.restored.has(question.id)) {
          await invoke("add_chat_message", {
            sessionId,
            role: "user",
            content: text,
            screenshot: shots.length ? JSON.stringify(shots) : null,
          }).catch((e) => console.error("Session persistence failed:", e));
        }
      }
    }

    // The answer keeps the id it is shown under; edits made to it go to the
    // id the store gives it.
    const storeAnswer = (content: string, screenId: string) => {
      if (!sessionId) return;
      const write = invoke<{ id?: string } | null>("add_chat_message", { sessionId, role: "assistant", content, screenshot: null })
        .then((row) => {
          if (row && typeof row.id === "string") previewState.recordStored(row.id, screenId);
        })
        .catch((err) => console.error("Assistant persist failed:", err));
      previewState.recordWriting(screenId, write);
    };
    const history = buildHistory(before, question);

    if (isNotesQuestion(text)) {
      try {
        const answer = await invoke<string>("query_notes_kb", { provider: settings.provider, apiKey: key, question: text });
        const content = typeof answer === "string" ? answer : "";
        const reply: ChatViewMessage = { id: uuidV4(), role: "assistant", content };
        if (current()) host.updateMessages((m) => insertAfter(m, question.id, reply));
        storeAnswer(content, reply.id);
        return { sessionId, answer: reply };
      } catch (err) {
        if (current()) host.setErrorText(errorText(err));
      }
      return { sessionId, answer: null };
    }

    const placeholderId = uuidV4();
    if (current()) host.updateMessages((m) => insertAfter(m, question.id, { id: placeholderId, role: "assistant", content: "" }));
    const setContent = (content: string) =>
      host.updateMessages((m) =>
        m.some((x) => x.id === placeholderId) ? m.map((x) => (x.id === placeholderId ? { ...x, content } : x)) : m,
      );
    const removePlaceholder = (onlyIfEmpty: boolean) =>
      host.updateMessages((m) => m.filter((x) => x.id !== placeholderId || (onlyIfEmpty && x.content !== "")));

    // What is typed shows once a frame; once typing stops, nothing typed is
    // shown any more (the full answer may already be).
    const typedShown = new FrameLatch<string>((typed) => {
      if (current()) setContent(typed);
    });
    const typewriter = new TypewriterQueue((typed) => {
      if (current()) typedShown.set(typed);
      else stopTyping();
    });
    const stopTyping = () => {
      typewriter.stop();
      typedShown.close();
    };

    let typedOut: Promise<void> | null = null;
    let answer: ChatViewMessage | null = null;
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
          typedOut = typewriter.drain(TYPEWRITER_CAP_MS).then(() => {
            stopTyping();
            answer = { id: placeholderId, role: "assistant", content: fullText };
            if (current()) {
              setContent(fullText);
              this.settled(question.id);
            }
            storeAnswer(fullText, placeholderId);
          });
        },
        onError: (error) => {
          stopTyping();
          if (!current()) return;
          this.settled(question.id);
          host.setErrorText(error);
          removePlaceholder(true);
        },
        onRejected: (error) => {
          stopTyping();
          if (!current()) return;
          this.settled(question.id);
          host.setErrorText(error);
          removePlaceholder(false);
        },
      },
    );
    await stream.done;
    // The answer is whole on screen and stored before the next question goes.
    if (typedOut) await typedOut;
    return { sessionId, answer };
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
      // Nothing stored for a chat that shows messages: its session may have
      // been deleted. The screen stays as it is.
      if (list.length === 0 && this.host.messages().length > 0) {
        void this.replaceDeleted(sessionId);
        return;
      }
      this.host.updateMessages(() => list);
    } catch (err) {
      console.error("Failed to reload active chat messages:", err);
    }
  }

  // When the open session `goneId` no longer exists, stores the conversation
  // on screen in a new session, which becomes the chat's. Null while the
  // session exists, or when the popup has left it.
  private replaceDeleted(goneId: string): Promise<Replacement | null> {
    let pending = this.replacing.get(goneId);
    if (!pending) {
      pending = this.storeAgain(goneId);
      this.replacing.set(goneId, pending);
      // A session that turned out to exist may be checked again later.
      void pending.then((r) => {
        if (!r) this.replacing.delete(goneId);
      });
    }
    return pending;
  }

  private async storeAgain(goneId: string): Promise<Replacement | null> {
    const epoch = this.chatEpoch;
    try {
      const sessions = await invoke<Array<{ id: string }>>("get_chat_sessions");
      if (!Array.isArray(sessions) || sessions.some((s) => s.id === goneId)) return null;
    } catch {
      return null;
    }
    if (epoch !== this.chatEpoch || this.host.sessionId() !== goneId) return null;
    const shown = this.host.messages();
    const first = shown.find((m) => m.role === "user");
    let sessionId: string;
    try {
      const session = await invoke<{ id: string }>("create_chat_session", { title: sessionTitle(first?.content ?? "") });
      sessionId = session.id;
    } catch (err) {
      console.error("Session persistence failed:", err);
      return null;
    }
    const restored = new Set<string>();
    for (const row of rowsToRestore(shown)) {
      try {
        await invoke("add_chat_message", {
          sessionId,
          role: row.role,
          content: row.content,
          screenshot: row.screenshot,
          savedNoteId: row.savedNoteId,
        });
        restored.add(row.id);
      } catch (err) {
        console.error("Session persistence failed:", err);
      }
    }
    if (epoch === this.chatEpoch) {
      this.host.setSessionId(sessionId);
      this.host.setErrorText("This chat was deleted in the notebook; it goes on in a new chat.");
    }
    return { sessionId, restored };
  }
}
