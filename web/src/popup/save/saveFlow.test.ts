// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentStep } from "../../components/chatTypes";
import { PreviewState } from "./previewState";
import type { ChatViewMessage } from "../../components/chatTypes";
import { SaveFlow, type SaveFlowHost, type SaveFlowNote, type SaveFlowSettings } from "./saveFlow";

type Handler = (args: Record<string, unknown>) => unknown;

interface Fake {
  host: SaveFlowHost;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  steps: AgentStep[][];
  toasts: string[];
  errors: string[];
  reloads: number;
  messages: ChatViewMessage[];
  session: string | null;
  notes: SaveFlowNote[];
  settings: SaveFlowSettings;
  handlers: Record<string, Handler>;
  called(cmd: string): Array<Record<string, unknown>>;
}

function fake(init: { messages?: ChatViewMessage[]; session?: string | null; notes?: SaveFlowNote[] } = {}): Fake {
  let next = 0;
  const f: Fake = {
    calls: [],
    steps: [],
    toasts: [],
    errors: [],
    reloads: 0,
    messages: init.messages ?? [],
    session: init.session === undefined ? "s1" : init.session,
    notes: init.notes ?? [],
    settings: {
      provider: "claude",
      claudeKey: "ck",
      geminiKey: "",
      geminiModel: "gemini-1.5-flash",
      openrouterKey: "",
      openrouterModel: "openai/gpt-4o",
    },
    handlers: {
      get_subjects: () => ["Physics"],
      add_chat_message: () => ({}),
      create_chat_session: () => ({ id: "new-session" }),
      save_note: () => "note-1",
      find_related_notes: () => null,
      mark_note_preview_saved: () => null,
      update_note_content: () => null,
    },
    called: (cmd) => f.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    host: undefined as unknown as SaveFlowHost,
  };
  f.host = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      f.calls.push({ cmd, args });
      const h = f.handlers[cmd];
      if (!h) throw `no handler for ${cmd}`;
      return (await h(args)) as T;
    },
    messages: () => f.messages,
    updateMessages: (u) => {
      f.messages = u(f.messages);
    },
    sessionId: () => f.session,
    setSessionId: (id) => {
      f.session = id;
    },
    settings: () => f.settings,
    notes: () => f.notes,
    reloadNotes: () => {
      f.reloads++;
    },
    showToast: (t) => f.toasts.push(t),
    setErrorText: (t) => f.errors.push(t),
    setAgentSteps: (s) => f.steps.push(s),
    newId: () => `id${++next}`,
  };
  return f;
}

const intent = (result: Record<string, unknown>): Handler => () => ({
  action: "preview",
  title: null,
  subject: null,
  tags: null,
  content: null,
  scope: null,
  question: null,
  options: null,
  ...result,
});

const user = (content: string, screenshot?: string): ChatViewMessage => ({ id: `u-${content}`, role: "user", content, screenshot });
const answer = (content: string): ChatViewMessage => ({ id: `a-${content}`, role: "assistant", content });
const labels = (steps: AgentStep[][]) => steps.map((s) => s.map((x) => `${x.label}:${x.status}`).join(","));

let errorLog: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errorLog = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => errorLog.mockRestore());

describe("the fast append path", () => {
  it("appends the newest answer to the last saved note without asking a model", async () => {
    const f = fake({ messages: [user("q", "SHOT"), answer("**New**")], notes: [{ id: "newest" }] });
    f.handlers.get_note = () => ({ id: "n7", title: null, text: "Intro" });
    const flow = new SaveFlow(f.host, new PreviewState());
    f.messages = [...f.messages, { id: "p", role: "note_preview", content: "x", savedNoteId: "n7" }];
    await flow.handleSaveRequest("add this to the same note", [], f.messages);
    expect(f.called("analyze_save_intent")).toHaveLength(0);
    expect(f.called("get_note")).toEqual([{ id: "n7" }]);
    const [update] = f.called("update_note_content");
    expect(update.id).toBe("n7");
    expect(update.title).toBe("Untitled");
    expect(update.text).toMatch(/^<p>Intro<\/p><span class="note-image-wrapper"[^]*base64,SHOT"[^]*<p><br><\/p><p><br><\/p><p><strong>New<\/strong><\/p>$/);
    expect(labels(f.steps)).toEqual(["Understanding what to save…:going", "Appending to note…:going", ""]);
    expect(f.toasts).toEqual(["Appended to Note"]);
    expect(f.reloads).toBe(1);
  });

  it("takes the newest note when none was saved in the chat, and the request when there is no answer", async () => {
    const f = fake({ notes: [{ id: "newest", title: "T" }, { id: "older" }] });
    f.handlers.get_note = () => ({ id: "newest", title: "T", text: "<p>Old</p>" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("append it to the last note", [], []);
    expect(f.called("update_note_content")).toEqual([
      { id: "newest", title: "T", text: "<p>Old</p><p><br></p><p>append it to the last note</p>" },
    ]);
  });

  it.each([
    ["no note at all", [] as SaveFlowNote[], () => ({ id: "x" }), false],
    ["the note is gone", [{ id: "n1" }], () => null, false],
    ["the note cannot be read", [{ id: "n1" }], () => Promise.reject("db locked"), true],
  ])("hands over to the save assistant when %s", async (_name, notes, getNote, logged) => {
    const f = fake({ notes, messages: [answer("A")] });
    f.handlers.get_note = getNote;
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("add this to the same note", [], f.messages);
    expect(f.called("update_note_content")).toHaveLength(0);
    expect(f.called("analyze_save_intent")).toHaveLength(1);
    expect(labels(f.steps)).toEqual(["Understanding what to save…:going", ""]);
    expect(errorLog.mock.calls.some((c) => c[0] === "Failed to fetch full note for fast-path append:")).toBe(logged);
  });

  it.each([
    ["an attached image", "add this to the same note", [{ imageB64: "IMG" }]],
    ["asking for detail", "add this to the same note in Detail", []],
    ["not an append request", "save this", []],
  ])("is not taken with %s", async (_name, text, images) => {
    const f = fake({ notes: [{ id: "n1" }] });
    f.handlers.get_note = () => ({ id: "n1", text: "" });
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest(text, images, []);
    expect(f.called("get_note")).toHaveLength(0);
    expect(f.called("analyze_save_intent")).toHaveLength(1);
  });

  it("shows a refused update as an append failure", async () => {
    const f = fake({ notes: [{ id: "n1" }] });
    f.handlers.get_note = () => ({ id: "n1", text: "" });
    f.handlers.update_note_content = () => Promise.reject("disk full");
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("add to the same note", [], []);
    expect(f.errors).toEqual(["Append failed: disk full"]);
    expect(f.steps.at(-1)).toEqual([]);
    expect(f.toasts).toEqual([]);
  });
});

describe("the save assistant's request", () => {
  it("sends the keys, history, hints and the active screenshot", async () => {
    const f = fake({ notes: [{ id: "n-old", title: "Old" }, { id: "n-saved", title: "Kinematics" }] });
    f.settings.geminiKey = "gk";
    f.handlers.analyze_save_intent = intent({ action: "ask", question: "Which?" });
    const conversation: ChatViewMessage[] = [
      user("q1", "SHOT1"),
      answer("a1"),
      { id: "p", role: "note_preview", content: "draft", screenshot: "SHOT2", savedNoteId: "n-saved" },
      { id: "q", role: "action", content: "What would you like to save?" },
    ];
    f.messages = conversation;
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save it as 'Organic Chem' in NASA exactly", [], conversation);
    expect(f.called("analyze_save_intent")).toEqual([
      {
        provider: "claude",
        claudeKey: "ck",
        geminiKey: "gk",
        geminiModel: "gemini-1.5-flash",
        openrouterKey: null,
        openrouterModel: "openai/gpt-4o",
        history: [
          { role: "user", content: "q1" },
          { role: "assistant", content: "a1" },
          { role: "user", content: "What would you like to save?" },
        ],
        userMessage: "save it as 'Organic Chem' in NASA exactly",
        existingSubjects: ["Physics"],
        saveHints: { mentioned_names: ["Organic Chem", "NASA"], wants_verbatim: true, last_saved_note_title: "Kinematics" },
        activeScreenshotB64: "SHOT2",
      },
    ]);
  });

  it("prefers the attached image and sends no title when the chat saved nothing", async () => {
    const f = fake({ notes: [{ id: "n1", title: "Newest" }] });
    f.handlers.get_subjects = () => Promise.reject("boom");
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [{ imageB64: "ATT" }], [user("q", "OLD")]);
    const [args] = f.called("analyze_save_intent");
    expect(args.activeScreenshotB64).toBe("ATT");
    expect(args.existingSubjects).toEqual([]);
    expect((args.saveHints as Record<string, unknown>).last_saved_note_title).toBeNull();
  });

  it("shows a refusal as a save failure and empties the steps", async () => {
    const f = fake();
    f.handlers.analyze_save_intent = () => Promise.reject("Claude: Claude API error: bad key | Gemini: x");
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], []);
    expect(f.errors).toEqual(["Save failed: Claude: Claude API error: bad key | Gemini: x"]);
    expect(labels(f.steps)).toEqual(["Understanding what to save…:going", ""]);
  });
});

describe("the four decisions", () => {
  it.each([
    [{ question: null, options: null }, "What would you like to save?", ["Last answer only", "Whole conversation", "Just key points"]],
    [{ question: "", options: [] }, "What would you like to save?", []],
    [{ question: "Which part?", options: ["Intro", "Proof"] }, "Which part?", ["Intro", "Proof"]],
  ])("ask %j shows and stores the question", async (result, question, options) => {
    const f = fake();
    f.handlers.analyze_save_intent = intent({ action: "ask", ...result });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], []);
    expect(f.messages).toEqual([{ id: "id1", role: "action", content: question, actionOptions: options }]);
    expect(f.called("add_chat_message")).toEqual([
      { sessionId: "s1", role: "action", content: question, screenshot: JSON.stringify(options) },
    ]);
  });

  it("preview shows the card and stores the draft", async () => {
    const f = fake({ messages: [user("q", "SHOT")] });
    f.handlers.analyze_save_intent = intent({ action: "preview", title: "Waves", subject: "", tags: ["optics"], content: "# W" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], f.messages);
    expect(f.messages.at(-1)).toEqual({
      id: "id1",
      role: "note_preview",
      content: "# W",
      previewTitle: "Waves",
      previewSubject: null,
      previewTags: ["optics"],
      screenshot: "SHOT",
    });
    expect(f.called("add_chat_message")).toEqual([
      { sessionId: "s1", role: "note_preview", content: "# W", screenshot: '{"previewTitle":"Waves","previewTags":["optics"],"screenshot":"SHOT"}' },
    ]);
  });

  it("a re-read shows the stored preview and question under the ids they have on screen", async () => {
    const f = fake();
    const state = new PreviewState();
    let n = 0;
    f.handlers.add_chat_message = () => ({ id: `stored-${++n}` });
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    const flow = new SaveFlow(f.host, state);
    await flow.handleSaveRequest("save this", [], []);
    f.handlers.analyze_save_intent = intent({ action: "preview", content: "c" });
    await flow.handleSaveRequest("save this", [], []);
    const [question, preview] = f.messages;
    flow.onEditPreview(preview.id, "title", "Mine");
    expect(state.apply({ id: "stored-1", role: "action", content: "q" }).id).toBe(question.id);
    expect(state.apply({ id: "stored-2", role: "note_preview", content: "c", previewTitle: "T" })).toMatchObject({
      id: preview.id,
      previewTitle: "Mine",
    });
    expect(state.apply({ id: "other", role: "note_preview", content: "c" }).id).toBe("other");
  });

  it("a refused store keeps the card on screen", async () => {
    const f = fake();
    f.handlers.analyze_save_intent = intent({ action: "preview" });
    f.handlers.add_chat_message = () => Promise.reject("no session");
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], []);
    expect(f.messages).toHaveLength(1);
    expect(f.messages[0].previewTitle).toBe("Untitled Note");
    expect(errorLog).toHaveBeenCalledWith("Failed to persist note_preview:", "no session");
  });

  it.each([
    [{ subject: "Physics" }, "Saved to Physics"],
    [{ subject: null }, "Saved to Notebook"],
  ])("save %j stores the note at once", async (result, toast) => {
    const f = fake();
    f.handlers.analyze_save_intent = intent({ action: "save", title: "T", content: "**x**", tags: ["a"], ...result });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("yes save it", [], []);
    expect(f.called("save_note")).toEqual([
      {
        note: {
          id: "",
          type: "ai_answer",
          screenshot: null,
          text: "<p><strong>x</strong></p>",
          question: null,
          subject: result.subject,
          source_app: null,
          created_at: 0,
          starred: false,
          title: "T",
          tags: '["a"]',
          format: null,
          answer: "**x**",
          related_notes: null,
        },
      },
    ]);
    expect(f.toasts).toEqual([toast]);
    expect(f.messages).toEqual([]);
  });

  it("an unknown action saves too", async () => {
    const f = fake();
    f.handlers.analyze_save_intent = intent({ action: "store", content: "x" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], []);
    expect(f.called("save_note")).toHaveLength(1);
  });

  it("a note saved at once is not the chat's last saved note", async () => {
    const f = fake({ notes: [{ id: "older", title: "Older" }] });
    f.handlers.analyze_save_intent = intent({ action: "save", content: "x" });
    const flow = new SaveFlow(f.host, new PreviewState());
    await flow.handleSaveRequest("save this", [], []);
    f.notes = [{ id: "note-1", title: "T" }, ...f.notes];
    f.handlers.analyze_save_intent = intent({ action: "append", content: "more" });
    f.handlers.get_note = (a) => ({ id: a.id, title: "T", text: "<p>x</p>" });
    await flow.handleSaveRequest("put the rest there too", [], []);
    expect(f.called("get_note")).toEqual([{ id: "note-1" }]);
    expect((f.called("analyze_save_intent")[1].saveHints as Record<string, unknown>).last_saved_note_title).toBeNull();
  });

  it.each([
    ["no target", [], () => ({ id: "n" }), "more", "No recent note found to append to."],
    ["the note is gone", [{ id: "n1" }], () => null, "more", "Target note not found. Try saving first."],
    ["the note cannot be read", [{ id: "n1" }], () => Promise.reject("x"), "more", "Target note not found. Try saving first."],
    ["no content", [{ id: "n1" }], () => ({ id: "n1", text: "" }), "", "No content generated to append."],
    ["a refused update", [{ id: "n1" }], () => ({ id: "n1", text: "" }), "more", "Save failed: locked"],
  ])("append with %s shows an error", async (_name, notes, getNote, content, error) => {
    const f = fake({ notes });
    f.handlers.analyze_save_intent = intent({ action: "append", content });
    f.handlers.get_note = getNote;
    f.handlers.update_note_content = () => Promise.reject("locked");
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("put it there", [], []);
    expect(f.errors).toEqual([error]);
    expect(f.toasts).toEqual([]);
  });

  it("append writes the content with the attached image", async () => {
    const f = fake({ notes: [{ id: "n1" }] });
    f.handlers.analyze_save_intent = intent({ action: "append", content: "More" });
    f.handlers.get_note = () => ({ id: "n1", title: "Kin", text: "<p>Old</p>" });
    await new SaveFlow(f.host, new PreviewState()).handleSaveRequest("add this to the same note", [{ imageB64: "IMG" }], []);
    const [update] = f.called("update_note_content");
    expect(update.title).toBe("Kin");
    expect(update.text).toMatch(/^<p>Old<\/p><span class="note-image-wrapper"[^]*base64,IMG"[^]*<p>More<\/p>$/);
    expect(f.toasts).toEqual(["Appended to Note"]);
    expect(f.reloads).toBe(1);
  });
});

describe("saving a note", () => {
  it.each([
    ["claude", { claudeKey: "ck" }, true],
    ["gemini", { claudeKey: "ck", geminiKey: "" }, false],
    ["openrouter", { openrouterKey: "ok" }, true],
  ])("searches related notes for %s only with its key", async (provider, keys, searched) => {
    const f = fake();
    Object.assign(f.settings, { provider, claudeKey: "", geminiKey: "", openrouterKey: "" }, keys);
    const flow = new SaveFlow(f.host, new PreviewState());
    await flow.saveChatNote("x", null, null, [], null);
    await Promise.resolve();
    expect(f.called("find_related_notes").length).toBe(searched ? 1 : 0);
    if (searched) expect(f.called("find_related_notes")[0]).toMatchObject({ noteId: "note-1", provider });
    expect(f.reloads).toBe(1);
  });

  it("reloads the notes only after the related search, and logs its failure", async () => {
    const f = fake();
    let finish: (v: unknown) => void = () => {};
    f.handlers.find_related_notes = () => new Promise((resolve, reject) => {
      finish = () => reject("rate limited");
    });
    const outcome = await new SaveFlow(f.host, new PreviewState()).saveChatNote("x", null, null, [], null);
    expect(outcome).toEqual({ ok: true, noteId: "note-1" });
    expect(f.reloads).toBe(0);
    finish(undefined);
    await new Promise((r) => setTimeout(r, 0));
    expect(errorLog).toHaveBeenCalledWith("find_related_notes failed:", "rate limited");
    expect(f.reloads).toBe(0);
  });

  it("a refused save shows the error and no toast", async () => {
    const f = fake();
    f.handlers.save_note = () => Promise.reject("disk I/O error");
    const outcome = await new SaveFlow(f.host, new PreviewState()).saveChatNote("x", "T", "S", [], null);
    expect(outcome).toEqual({ ok: false, error: "Save failed: disk I/O error" });
    expect(f.errors).toEqual(["Save failed: disk I/O error"]);
    expect(f.toasts).toEqual([]);
    expect(f.steps).toEqual([[]]);
  });
});

describe("preview cards", () => {
  const preview = (id: string, extra: Partial<ChatViewMessage> = {}): ChatViewMessage => ({
    id,
    role: "note_preview",
    content: "| a |\n|---|\n| 1 |",
    previewTitle: "T",
    previewSubject: "Physics",
    previewTags: ["x"],
    screenshot: "SHOT",
    ...extra,
  });

  it("confirming saves the draft as it is, marks it, and makes it the chat's last note", async () => {
    const f = fake({ messages: [preview("p1")] });
    const flow = new SaveFlow(f.host, new PreviewState());
    expect(await flow.onConfirmSave("p1")).toEqual({ ok: true, noteId: "note-1" });
    const [{ note }] = f.called("save_note") as Array<{ note: Record<string, unknown> }>;
    expect(note).toMatchObject({ answer: "| a |\n|---|\n| 1 |", title: "T", subject: "Physics", tags: '["x"]', screenshot: "SHOT" });
    expect(note.text).toContain("<table>");
    expect(f.called("mark_note_preview_saved")).toEqual([{ sessionId: "s1", savedNoteId: "note-1", messageId: "p1" }]);
    expect(f.messages[0].savedNoteId).toBe("note-1");

    f.handlers.get_note = (a) => ({ id: a.id, text: "" });
    await flow.handleSaveRequest("add this to the same note", [], f.messages);
    expect(f.called("get_note")).toEqual([{ id: "note-1" }]);
  });

  it("a preview confirmed twice, the second time while the first save runs, is saved once", async () => {
    const f = fake({ messages: [preview("p1")] });
    const flow = new SaveFlow(f.host, new PreviewState());
    const [a, b] = await Promise.all([flow.onConfirmSave("p1"), flow.onConfirmSave("p1")]);
    expect(a).toEqual(b);
    expect(await flow.onConfirmSave("p1")).toEqual({ ok: true, noteId: "note-1" });
    expect(f.called("save_note")).toHaveLength(1);
  });

  it("a preview pressed before its chat was left is saved as pressed and marked in its own session", async () => {
    const f = fake({ messages: [preview("p1")] });
    const flow = new SaveFlow(f.host, new PreviewState());
    flow.onEditPreview("p1", "title", "Edited");
    flow.onConfirmPressed("p1");
    // A new chat before the confirmation comes.
    flow.reset();
    f.messages = [];
    f.session = null;
    expect(await flow.onConfirmSave("p1")).toEqual({ ok: true, noteId: "note-1" });
    const [{ note }] = f.called("save_note") as Array<{ note: Record<string, unknown> }>;
    expect(note).toMatchObject({ title: "Edited", subject: "Physics" });
    expect(f.called("mark_note_preview_saved")).toEqual([{ sessionId: "s1", savedNoteId: "note-1", messageId: "p1" }]);
  });

  it("the session a request creates after a new chat was opened stays the request's own", async () => {
    const f = fake({ session: null });
    let created!: (s: { id: string }) => void;
    f.handlers.create_chat_session = () => new Promise((r) => (created = r));
    f.handlers.analyze_save_intent = () => ({ action: "ask", question: "Which?", options: ["All"] });
    const flow = new SaveFlow(f.host, new PreviewState());
    const done = flow.submit("save this", []);
    await Promise.resolve();
    flow.reset();
    created({ id: "s-save" });
    await done;
    expect(f.session).toBeNull();
    expect(f.called("add_chat_message").map((a) => a.sessionId)).toEqual(["s-save", "s-save"]);
  });

  it("a refused save leaves the card unsaved and reports the error", async () => {
    const f = fake({ messages: [preview("p1")] });
    f.handlers.save_note = () => Promise.reject("locked");
    const outcome = await new SaveFlow(f.host, new PreviewState()).onConfirmSave("p1");
    expect(outcome).toEqual({ ok: false, error: "Save failed: locked" });
    expect(f.messages[0].savedNoteId).toBeUndefined();
    expect(f.called("mark_note_preview_saved")).toHaveLength(0);
  });

  it("saves the edits, a cleared title as none", async () => {
    const f = fake({ messages: [preview("p1")] });
    const flow = new SaveFlow(f.host, new PreviewState());
    flow.onEditPreview("p1", "title", "");
    flow.onEditPreview("p1", "subject", "Maths");
    flow.onEditPreview("p1", "content", "edited");
    await flow.onConfirmSave("p1");
    const [{ note }] = f.called("save_note") as Array<{ note: Record<string, unknown> }>;
    expect(note).toMatchObject({ title: null, subject: "Maths", answer: "edited", text: expect.stringContaining("<p>edited</p>") });
  });

  it("ignores messages that are not previews", async () => {
    const f = fake({ messages: [user("q")] });
    const flow = new SaveFlow(f.host, new PreviewState());
    flow.onEditPreview("u-q", "content", "x");
    expect(await flow.onConfirmSave("u-q")).toEqual({ ok: false, error: "" });
    expect(f.messages).toEqual([user("q")]);
    expect(f.calls).toEqual([]);
  });

  it("a discarded card leaves the screen and its edits are forgotten", () => {
    const f = fake({ messages: [preview("p1")] });
    const state = new PreviewState();
    const flow = new SaveFlow(f.host, state);
    flow.onEditPreview("p1", "title", "Mine");
    flow.onCancelPreview("p1");
    expect(f.messages).toEqual([]);
    expect(state.apply(preview("p1")).previewTitle).toBe("T");
    expect(f.calls).toEqual([]);
  });

  it("edits survive a re-read of the conversation", () => {
    const f = fake({ messages: [preview("p1")] });
    const state = new PreviewState();
    const flow = new SaveFlow(f.host, state);
    flow.onEditPreview("p1", "title", "Mine");
    flow.onEditPreview("p1", "content", "my text");
    expect(state.apply(preview("p1"))).toMatchObject({ previewTitle: "Mine", previewSubject: "Physics", content: "my text" });
  });

  it("with two previews, the older one confirmed stays the saved one after a re-read", async () => {
    const f = fake({ messages: [preview("older"), preview("newer")] });
    const state = new PreviewState();
    await new SaveFlow(f.host, state).onConfirmSave("older");
    // The store marks the newest unsaved preview of the session.
    const reread = [preview("older"), preview("newer", { savedNoteId: "note-1" })].map((m) => state.apply(m));
    expect(reread.map((m) => m.savedNoteId)).toEqual(["note-1", undefined]);
  });
});

describe("options and the submit", () => {
  it("a chosen option replaces the question and asks again with it in the history", async () => {
    const f = fake({ messages: [answer("A"), { id: "q1", role: "action", content: "What would you like to save?", actionOptions: ["Whole conversation"] }] });
    f.handlers.analyze_save_intent = intent({ action: "preview", content: "c" });
    await new SaveFlow(f.host, new PreviewState()).onSaveChoice("Whole conversation", "q1", []);
    expect(f.messages.map((m) => [m.role, m.content])).toEqual([
      ["assistant", "A"],
      ["user", "Whole conversation"],
      ["note_preview", "c"],
    ]);
    const [args] = f.called("analyze_save_intent");
    expect(args.userMessage).toBe("Whole conversation");
    expect(args.history).toEqual([
      { role: "assistant", content: "A" },
      { role: "user", content: "What would you like to save?" },
    ]);
    expect(f.called("add_chat_message").map((a) => a.role)).toEqual(["note_preview"]);
  });

  it("the first message of a chat creates the session and its preview is stored there", async () => {
    const f = fake({ session: null });
    f.handlers.analyze_save_intent = intent({ action: "preview", content: "c" });
    const text = "save this derivation of the kinetic energy formula to Physics";
    await new SaveFlow(f.host, new PreviewState()).submit(text, [{ imageB64: "A" }, { imageB64: "B" }]);
    expect(f.called("create_chat_session")).toEqual([{ title: text.slice(0, 40) }]);
    expect(f.called("add_chat_message")).toEqual([
      { sessionId: "new-session", role: "user", content: text, screenshot: '["A","B"]' },
      expect.objectContaining({ sessionId: "new-session", role: "note_preview" }),
    ]);
    expect(f.messages[0]).toEqual({ id: "id1", role: "user", content: text, screenshot: "A", screenshots: ["A", "B"] });
    expect(f.messages.map((m) => m.role)).toEqual(["user", "note_preview"]);
    expect(f.called("analyze_save_intent")[0].history).toEqual([]);
  });

  it("titles the new session by whole characters, never half of one", async () => {
    const f = fake({ session: null });
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    // The 40th character is an emoji: two UTF-16 code units.
    const text = "save this to Physics " + "x".repeat(18) + "📐 and the rest";
    await new SaveFlow(f.host, new PreviewState()).submit(text, []);
    const title = f.called("create_chat_session")[0].title as string;
    expect(title).toBe("save this to Physics " + "x".repeat(18) + "📐");
  });

  it("goes on when the request cannot be stored", async () => {
    const f = fake({ session: null });
    f.handlers.create_chat_session = () => Promise.reject("db gone");
    f.handlers.analyze_save_intent = intent({ action: "ask" });
    await new SaveFlow(f.host, new PreviewState()).submit("save this", []);
    expect(errorLog).toHaveBeenCalledWith("Save intent persistence failed:", "db gone");
    expect(f.messages.map((m) => m.role)).toEqual(["user", "action"]);
    expect(f.called("add_chat_message")).toEqual([]);
  });

  it("an answer that arrives after the user opened another chat is stored in its own chat only", async () => {
    const f = fake({ session: "s1" });
    let answerNow: () => void = () => {};
    f.handlers.analyze_save_intent = () =>
      new Promise((resolve) => {
        answerNow = () => resolve(intent({ action: "preview", content: "c" })({}));
      });
    const run = new SaveFlow(f.host, new PreviewState()).handleSaveRequest("save this", [], []);
    await new Promise((r) => setTimeout(r, 0));
    f.session = "s2";
    f.messages = [user("other chat")];
    answerNow();
    await run;
    expect(f.messages).toEqual([user("other chat")]);
    expect(f.called("add_chat_message")).toEqual([expect.objectContaining({ sessionId: "s1", role: "note_preview" })]);
  });
});
