// The popup's save flow: from a recognised save request to a stored note.
// It works on the popup's state through `SaveFlowHost`, so that one flow
// object serves the popup for its whole life.
import type { AgentStep, ChatViewMessage, Provider } from "../../components/chatTypes";
import { encodeActionOptions, encodePreviewDraft } from "../../components/storedRows";
import { sessionTitle } from "../conversation/messages";
import { appendedNoteBody, savedNoteBody } from "./noteBody";
import { previewState as pagePreviewState, type PreviewField, type PreviewState } from "./previewState";
import { extractSaveHints, isAppendRequest } from "./saveRequest";

export interface SaveFlowImage {
  imageB64: string;
}

export interface SaveFlowSettings {
  provider: Provider | string;
  claudeKey: string;
  geminiKey: string;
  geminiModel: string;
  openrouterKey: string;
  openrouterModel: string;
}

export interface SaveFlowNote {
  id: string;
  title?: string | null;
}

interface FullNote {
  id: string;
  title?: string | null;
  text?: string | null;
}

interface SaveIntentResult {
  action: string;
  title?: string | null;
  subject?: string | null;
  tags?: string[] | null;
  content?: string | null;
  scope?: string | null;
  question?: string | null;
  options?: string[] | null;
}

export interface SaveFlowHost {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  messages(): ChatViewMessage[];
  updateMessages(update: (messages: ChatViewMessage[]) => ChatViewMessage[]): void;
  sessionId(): string | null;
  setSessionId(id: string): void;
  settings(): SaveFlowSettings;
  notes(): SaveFlowNote[];
  reloadNotes(): void;
  showToast(text: string): void;
  setErrorText(text: string): void;
  setAgentSteps(steps: AgentStep[]): void;
  newId(): string;
}

export type PreviewSaveOutcome = { ok: true; noteId: string } | { ok: false; error: string };

export const UNDERSTANDING_STEP = "Understanding what to save…";
export const APPENDING_STEP = "Appending to note…";
export const DEFAULT_QUESTION = "What would you like to save?";
export const DEFAULT_OPTIONS = ["Last answer only", "Whole conversation", "Just key points"];

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

const going = (label: string): AgentStep[] => [{ label, status: "going" }];

// A preview as it was when its "Save to Notebook" was pressed, in its chat.
interface PressedPreview {
  message: ChatViewMessage;
  sessionId: string | null;
  epoch: number;
}

export class SaveFlow {
  // The note saved last from a preview card, with the chat it was saved in.
  private lastSaved: { noteId: string; sessionId: string | null } | null = null;
  // Moves on whenever the popup leaves the chat on screen.
  private chatEpoch = 0;
  private pressed = new Map<string, PressedPreview>();
  // Previews whose save is under way or done: one press, one note.
  private saving = new Map<string, Promise<PreviewSaveOutcome>>();
  // Previews shown before their row was stored, until it is.
  private storing = new Map<string, Promise<void>>();

  constructor(
    private readonly host: SaveFlowHost,
    private readonly previews: PreviewState = pagePreviewState,
  ) {}

  // New chat: the last saved note belongs to the chat that is gone.
  reset(): void {
    this.lastSaved = null;
    this.chatEpoch++;
  }

  // The last saved note of the chat `sessionId`, whose messages are `messages`.
  private lastSavedNoteId(sessionId: string | null, messages: readonly ChatViewMessage[]): string | null {
    if (this.lastSaved && this.lastSaved.sessionId === sessionId) return this.lastSaved.noteId;
    for (let i = messages.length - 1; i >= 0; i--) {
      const id = messages[i].savedNoteId;
      if (id) return id;
    }
    return null;
  }

  // The messages of the chat `sessionId`: the popup's when it still shows
  // that chat, else the conversation as the request found it.
  private chatMessages(sessionId: string | null, conversation: readonly ChatViewMessage[]): readonly ChatViewMessage[] {
    return this.host.sessionId() === sessionId ? this.host.messages() : conversation;
  }

  private storedAs(row: { id?: unknown } | null | undefined, screenId: string): void {
    if (row && typeof row.id === "string") this.previews.recordStored(row.id, screenId);
  }

  // The save branch of a composer's submit: `text` is the trimmed request.
  async submit(text: string, images: readonly SaveFlowImage[]): Promise<void> {
    const before = this.host.messages();
    const shots = images.map((i) => i.imageB64);
    this.host.updateMessages((m) => [
      ...m,
      {
        id: this.host.newId(),
        role: "user",
        content: text,
        screenshot: shots[0] ?? null,
        screenshots: shots.length > 0 ? shots : null,
      },
    ]);
    let sessionId = this.host.sessionId();
    const epoch = this.chatEpoch;
    try {
      if (!sessionId) {
        const session = await this.host.invoke<{ id: string }>("create_chat_session", { title: sessionTitle(text) });
        sessionId = session.id;
        // A new chat opened meanwhile keeps its own session.
        if (epoch === this.chatEpoch) this.host.setSessionId(sessionId);
      }
      await this.host.invoke("add_chat_message", {
        sessionId,
        role: "user",
        content: text,
        screenshot: shots.length > 0 ? JSON.stringify(shots) : null,
      });
    } catch (err) {
      console.error("Save intent persistence failed:", err);
    }
    await this.handleSaveRequest(text, images, before, sessionId);
  }

  // `sessionId` is the chat the request belongs to, whatever the popup shows
  // by the time the answer comes.
  async handleSaveRequest(
    request: string,
    images: readonly SaveFlowImage[],
    conversation: readonly ChatViewMessage[],
    sessionId: string | null = this.host.sessionId(),
  ): Promise<void> {
    const host = this.host;
    const settings = host.settings();
    const hints = extractSaveHints(request);

    let existingSubjects: string[] = [];
    try {
      const subjects = await host.invoke<string[]>("get_subjects");
      existingSubjects = Array.isArray(subjects) ? subjects : [];
    } catch {
      existingSubjects = [];
    }
    const history = conversation
      .filter((m) => m.role !== "note_preview")
      .map((m) => ({ role: m.role === "action" ? "user" : m.role, content: m.content }));

    host.setAgentSteps(going(UNDERSTANDING_STEP));
    try {
      if (
        isAppendRequest(request) &&
        images.length === 0 &&
        !request.toLowerCase().includes("detail") &&
        (await this.fastAppend(request, conversation, sessionId))
      ) {
        return;
      }
      await this.askSaveAssistant(request, images, conversation, history, existingSubjects, hints, settings, sessionId);
    } catch (err) {
      host.setAgentSteps([]);
      host.setErrorText("Save failed: " + errorText(err));
    }
  }

  // Appends the last answer to the last note without asking a model. False
  // when there is no note to append to; the save assistant is asked then.
  private async fastAppend(
    request: string,
    conversation: readonly ChatViewMessage[],
    sessionId: string | null,
  ): Promise<boolean> {
    const host = this.host;
    const target =
      this.lastSavedNoteId(sessionId, this.chatMessages(sessionId, conversation)) ?? host.notes()[0]?.id ?? null;
    if (!target) return false;
    let note: FullNote | null;
    try {
      note = await host.invoke<FullNote | null>("get_note", { id: target });
    } catch (err) {
      console.error("Failed to fetch full note for fast-path append:", err);
      return false;
    }
    if (!note) return false;
    host.setAgentSteps(going(APPENDING_STEP));
    const { answer, image } = lastAnswerWithImage(conversation);
    const text = answer ? answer : request;
    try {
      await host.invoke("update_note_content", {
        id: note.id,
        title: note.title || "Untitled",
        text: appendedNoteBody(note.text ?? "", image, text),
      });
    } catch (err) {
      host.setAgentSteps([]);
      host.setErrorText("Append failed: " + errorText(err));
      return true;
    }
    host.setAgentSteps([]);
    host.showToast("Appended to Note");
    host.reloadNotes();
    return true;
  }

  private async askSaveAssistant(
    request: string,
    images: readonly SaveFlowImage[],
    conversation: readonly ChatViewMessage[],
    history: { role: string; content: string }[],
    existingSubjects: string[],
    hints: ReturnType<typeof extractSaveHints>,
    settings: SaveFlowSettings,
    sessionId: string | null,
  ): Promise<void> {
    const host = this.host;
    let activeScreenshot: string | null = images[0]?.imageB64 ?? null;
    if (!activeScreenshot) {
      for (let i = conversation.length - 1; i >= 0; i--) {
        const shot = conversation[i].screenshot;
        if (shot) {
          activeScreenshot = shot;
          break;
        }
      }
    }
    const lastSavedId = this.lastSavedNoteId(sessionId, this.chatMessages(sessionId, conversation));
    const lastSavedTitle = lastSavedId ? host.notes().find((n) => n.id === lastSavedId)?.title || null : null;

    const result = await host.invoke<SaveIntentResult>("analyze_save_intent", {
      provider: settings.provider,
      claudeKey: settings.claudeKey || null,
      geminiKey: settings.geminiKey || null,
      geminiModel: settings.geminiModel,
      openrouterKey: settings.openrouterKey || null,
      openrouterModel: settings.openrouterModel,
      history,
      userMessage: request,
      existingSubjects,
      saveHints: {
        mentioned_names: hints.mentionedNames,
        wants_verbatim: hints.wantsVerbatim,
        last_saved_note_title: lastSavedTitle,
      },
      activeScreenshotB64: activeScreenshot,
    });
    host.setAgentSteps([]);
    const stillShown = () => host.sessionId() === sessionId;

    switch (result.action) {
      case "ask": {
        const question = result.question ? result.question : DEFAULT_QUESTION;
        const options = result.options ?? DEFAULT_OPTIONS;
        const id = host.newId();
        if (stillShown()) {
          host.updateMessages((m) => [...m, { id, role: "action", content: question, actionOptions: options }]);
        }
        if (sessionId) {
          await host
            .invoke<{ id?: string } | null>("add_chat_message", {
              sessionId,
              role: "action",
              content: question,
              screenshot: encodeActionOptions(options),
            })
            .then((row) => this.storedAs(row, id))
            .catch((err) => console.error("Failed to persist action message:", err));
        }
        return;
      }
      case "append": {
        const target =
          this.lastSavedNoteId(sessionId, this.chatMessages(sessionId, conversation)) ?? host.notes()[0]?.id ?? null;
        if (!target) {
          host.setErrorText("No recent note found to append to.");
          return;
        }
        let note: FullNote | null = null;
        try {
          note = await host.invoke<FullNote | null>("get_note", { id: target });
        } catch (err) {
          console.error("Failed to fetch full note for append:", err);
          note = null;
        }
        const content = result.content ?? "";
        if (!note) {
          host.setErrorText("Target note not found. Try saving first.");
          return;
        }
        if (!content) {
          host.setErrorText("No content generated to append.");
          return;
        }
        const image = images[0]?.imageB64 ?? lastAnswerWithImage(conversation).image;
        await host.invoke("update_note_content", {
          id: note.id,
          title: note.title || "Untitled",
          text: appendedNoteBody(note.text ?? "", image, content),
        });
        host.showToast("Appended to Note");
        host.reloadNotes();
        return;
      }
      case "preview": {
        const preview: ChatViewMessage = {
          id: host.newId(),
          role: "note_preview",
          content: result.content ?? "",
          previewTitle: result.title ? result.title : "Untitled Note",
          previewSubject: result.subject ? result.subject : null,
          previewTags: result.tags ?? [],
          screenshot: activeScreenshot,
        };
        if (stillShown()) host.updateMessages((m) => [...m, preview]);
        if (sessionId) {
          let stored: () => void = () => {};
          this.storing.set(preview.id, new Promise<void>((r) => (stored = r)));
          await host
            .invoke<{ id?: string } | null>("add_chat_message", {
              sessionId,
              role: "note_preview",
              content: preview.content,
              screenshot: encodePreviewDraft({
                title: preview.previewTitle ?? "Untitled Note",
                subject: preview.previewSubject ?? undefined,
                tags: preview.previewTags ?? [],
                screenshot: activeScreenshot ?? undefined,
              }),
            })
            .then((row) => this.storedAs(row, preview.id))
            .catch((err) => console.error("Failed to persist note_preview:", err))
            .finally(() => {
              this.storing.delete(preview.id);
              stored();
            });
        }
        return;
      }
      default:
        await this.saveChatNote(
          result.content ?? "",
          result.title || null,
          result.subject || null,
          result.tags ?? [],
          activeScreenshot,
        );
    }
  }

  // Stores a note as an answer of the chat; its id, or the store's refusal.
  async saveChatNote(
    content: string,
    title: string | null,
    subject: string | null,
    tags: readonly string[],
    screenshot: string | null,
  ): Promise<PreviewSaveOutcome> {
    const host = this.host;
    const settings = host.settings();
    let noteId: string;
    try {
      noteId = await host.invoke<string>("save_note", {
        note: {
          id: "",
          type: "ai_answer",
          screenshot: screenshot || null,
          text: savedNoteBody(content, screenshot),
          question: null,
          subject: subject || null,
          source_app: null,
          created_at: 0,
          starred: false,
          title: title || null,
          tags: tags.length > 0 ? JSON.stringify(tags) : null,
          format: null,
          answer: content,
          related_notes: null,
        },
      });
    } catch (err) {
      const error = "Save failed: " + errorText(err);
      host.setAgentSteps([]);
      host.setErrorText(error);
      return { ok: false, error };
    }
    host.showToast(subject ? "Saved to " + subject : "Saved to Notebook");
    const provider = settings.provider;
    const key =
      provider === "claude" ? settings.claudeKey : provider === "gemini" ? settings.geminiKey : settings.openrouterKey;
    if (key) {
      host
        .invoke("find_related_notes", { noteId, apiKey: key, provider })
        .then(() => host.reloadNotes())
        .catch((err) => console.error("find_related_notes failed:", err));
    } else {
      host.reloadNotes();
    }
    return { ok: true, noteId };
  }

  // An option of the save assistant's question.
  async onSaveChoice(option: string, messageId: string, images: readonly SaveFlowImage[]): Promise<void> {
    const before = this.host.messages();
    this.host.updateMessages((m) => [
      ...m.filter((x) => x.id !== messageId),
      { id: this.host.newId(), role: "user", content: option },
    ]);
    await this.handleSaveRequest(option, images, before);
  }

  // "Save to Notebook" was pressed: the preview, with the edits its card has
  // just reported, and its chat are taken now; the save that follows a moment
  // later saves them whatever the popup shows by then.
  onConfirmPressed(messageId: string): void {
    const found = this.host.messages().find((m) => m.id === messageId);
    if (!found || found.role !== "note_preview") return;
    this.pressed.set(messageId, {
      message: this.previews.apply(found),
      sessionId: this.host.sessionId(),
      epoch: this.chatEpoch,
    });
  }

  async onConfirmSave(messageId: string): Promise<PreviewSaveOutcome> {
    const pressed = this.pressed.get(messageId);
    this.pressed.delete(messageId);
    const message = pressed?.message ?? this.host.messages().find((m) => m.id === messageId);
    if (!message || message.role !== "note_preview") return { ok: false, error: "" };
    const under = this.saving.get(messageId);
    if (under) return under;
    if (message.savedNoteId) return { ok: true, noteId: message.savedNoteId };
    const save = this.savePreview(message, pressed ? pressed.sessionId : this.host.sessionId(), pressed ? pressed.epoch : this.chatEpoch);
    this.saving.set(messageId, save);
    return save;
  }

  private async savePreview(message: ChatViewMessage, sessionId: string | null, epoch: number): Promise<PreviewSaveOutcome> {
    const messageId = message.id;
    const outcome = await this.saveChatNote(
      message.content,
      message.previewTitle || null,
      message.previewSubject || null,
      message.previewTags ?? [],
      message.screenshot || null,
    );
    if (!outcome.ok) {
      this.saving.delete(messageId);
      return outcome;
    }
    const noteId = outcome.noteId;
    if (epoch === this.chatEpoch) this.lastSaved = { noteId, sessionId };
    this.previews.recordSaved(messageId, noteId);
    this.host.updateMessages((m) => m.map((x) => (x.id === messageId ? { ...x, savedNoteId: noteId } : x)));
    if (sessionId) {
      await this.storing.get(messageId);
      await this.host
        .invoke("mark_note_preview_saved", {
          sessionId,
          savedNoteId: noteId,
          messageId: this.previews.storedIdOf(messageId),
        })
        .catch((err) => console.error("Failed to mark note_preview as saved:", err));
    }
    return outcome;
  }

  onCancelPreview(messageId: string): void {
    this.previews.forget(messageId);
    this.host.updateMessages((m) => m.filter((x) => x.id !== messageId));
  }

  onEditPreview(messageId: string, field: PreviewField, value: string): void {
    const message = this.host.messages().find((m) => m.id === messageId);
    if (!message || message.role !== "note_preview") return;
    this.previews.recordEdit(messageId, field, value);
    const key = field === "title" ? "previewTitle" : field === "subject" ? "previewSubject" : "content";
    this.host.updateMessages((m) => m.map((x) => (x.id === messageId ? { ...x, [key]: value } : x)));
  }
}

// The newest answer of a conversation and the image of the user message that
// led to it.
function lastAnswerWithImage(conversation: readonly ChatViewMessage[]): { answer: string; image: string | null } {
  for (let i = conversation.length - 1; i >= 0; i--) {
    if (conversation[i].role !== "assistant") continue;
    for (let j = i - 1; j >= 0; j--) {
      if (conversation[j].role === "user") {
        return { answer: conversation[i].content, image: conversation[j].screenshot || null };
      }
    }
    return { answer: conversation[i].content, image: null };
  }
  return { answer: "", image: null };
}
