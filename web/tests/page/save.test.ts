// The popup's save flow against the recording stand-in: the four decisions of
// the save assistant, the fast append, saving with related notes, and the
// note-preview card's edit, confirm, discard and failure paths.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, pauseClockNow, startApp, startBrowser, textsShown, waitUntil, watchTexts, type App, type Handler, type Seed, type Win } from "./harness";

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);

// A test whose app has a clock of its own starts a browser of its own.
const CLOCKED_TEST_MS = 180_000;

const KEY: Seed = { settings: { claude_key: "sk-ant-test", active_provider: "claude" } };

const intent =
  (result: Record<string, unknown>): Handler =>
  () => ({ action: "preview", title: null, subject: null, tags: null, content: null, scope: null, question: null, options: null, ...result });

async function openPopup(seed: Seed = KEY, options: { clock?: boolean } = {}): Promise<Win> {
  app = await startApp({ seed, ...options });
  const win = await app.open("main");
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "navigate"), "listeners");
  await waitUntil(() => win.calls().some((c) => c.name === "get_notes"), "start-up");
  await app.emit("navigate", "quick-ask");
  await win.page.locator(".composer-input").waitFor();
  // A toast shows for three seconds: see watchTexts.
  await watchTexts(win.page, ".popup-toast-message");
  return win;
}

// What the popup shows, for a wait that runs out.
const shown = (win: Win) =>
  win.page.evaluate(() => ({
    views: [...document.querySelectorAll("[data-popup-view]")].map((e) => e.getAttribute("data-popup-view")),
    composer: document.querySelector<HTMLTextAreaElement>(".composer-input")?.value ?? null,
    user: [...document.querySelectorAll(".chat-message-user-body")].map((e) => e.textContent),
    cards: [...document.querySelectorAll(".note-preview-row")].map((e) => ({
      form: e.querySelector("[data-form]")?.getAttribute("data-form") ?? "none",
      title: e.querySelector(".note-preview-title, .note-preview-saved-title")?.textContent ?? null,
    })),
    steps: [...document.querySelectorAll(".agent-step")].map((e) => e.textContent),
    error: document.querySelector(".popup-error")?.textContent ?? null,
  }));

// Sends `text` from the composer on screen; returns once the popup has taken
// it, that is shows it as one more message of the chat.
async function send(win: Win, text: string) {
  const sent = async () => (await shown(win)).user.filter((t) => t === text).length;
  const before = await sent();
  const box = win.page.locator(".composer-input");
  await box.click();
  await box.fill(text);
  await box.press("Enter");
  await waitUntil(() => shown(win), `the chat to show the sent "${text}"`, {
    accept: (s) => s.user.filter((t) => t === text).length > before,
  });
}

// Waits for a note-preview card (with `title`, when given) on screen.
async function cardShown(win: Win, title?: string) {
  await waitUntil(() => shown(win), title ? `the preview card "${title}"` : "a preview card", {
    accept: (s) => s.cards.some((c) => title === undefined || c.title === title),
  });
  await (title ? card(win).filter({ hasText: title }) : card(win)).waitFor();
}

// Waits for the one preview card on screen to show `form`.
async function cardForm(win: Win, form: "saved" | "editable") {
  await waitUntil(() => shown(win), `the preview card's ${form} form`, {
    accept: (s) => s.cards.length === 1 && s.cards[0].form === form,
  });
  await card(win).locator(`[data-form=${form}]`).waitFor();
}

// A question answered by the model, so the chat has an answer to save.
async function ask(win: Win, question: string, answer: string) {
  app!.handle("ask_ai_stream", app!.streamReply(answer, { chunks: 2 }));
  await send(win, question);
  await waitUntil(() => app!.store.messages.some((m) => m.role === "assistant" && m.content === answer), "stored answer");
}

const card = (win: Win) => win.page.locator(".note-preview-row");
const toast = (win: Win) => win.page.locator(".popup-toast-message");
// Waits until the popup has shown the toast `text` (see openPopup).
const toastShown = (win: Win, text: string) =>
  waitUntil(() => textsShown(win.page, ".popup-toast-message"), `the toast "${text}"`, {
    accept: (shown) => shown.includes(text),
  });

describe("the save assistant's decisions", () => {
  it("asks back with the default options; a choice asks again with the question in the history", async () => {
    const win = await openPopup();
    app!.handle("analyze_save_intent", intent({ action: "ask" }));
    await send(win, "save this");
    await win.page.getByText("What would you like to save?").waitFor();
    const buttons = win.page.locator(".save-option");
    expect(await buttons.allTextContents()).toEqual(["Last answer only", "Whole conversation", "Just key points"]);
    const session = app!.store.sessions[0];
    expect(session.title).toBe("save this");
    expect(app!.store.messages.map((m) => [m.role, m.content, m.screenshot])).toEqual([
      ["user", "save this", null],
      ["action", "What would you like to save?", '["Last answer only","Whole conversation","Just key points"]'],
    ]);

    app!.handle("analyze_save_intent", intent({ action: "preview", title: "Chat", content: "All of it" }));
    await buttons.nth(1).click();
    await cardShown(win);
    const second = app!.callsOf("analyze_save_intent")[1].args;
    expect(second.userMessage).toBe("Whole conversation");
    expect(second.history).toEqual([
      { role: "user", content: "save this" },
      { role: "user", content: "What would you like to save?" },
    ]);
    expect(app!.store.messages.filter((m) => m.role === "user").map((m) => m.content)).toEqual(["save this"]);
  });

  it("a preview shows the editable card with its draft and stores it", async () => {
    const win = await openPopup();
    await ask(win, "What is a wave?", "A **wave** carries energy.");
    app!.handle("analyze_save_intent", intent({ title: "Waves", tags: ["physics", "waves"], content: "# Waves\n\nEnergy moves." }));
    await send(win, "save this");
    await cardShown(win);
    expect(await card(win).locator(".note-preview-title").textContent()).toBe("Waves");
    expect(await card(win).locator(".note-preview-tag").allTextContents()).toEqual(["#physics", "#waves"]);
    expect(await card(win).locator(".md-body").innerHTML()).toBe("<h1>Waves</h1><p>Energy moves.</p>");
    await waitUntil(() => app!.store.messages.some((m) => m.role === "note_preview"), "stored preview");
    const row = app!.store.messages.find((m) => m.role === "note_preview")!;
    expect(row.screenshot).toBe('{"previewTitle":"Waves","previewTags":["physics","waves"],"screenshot":null}');
    const args = app!.callsOf("analyze_save_intent")[0].args;
    expect(args.history).toEqual([
      { role: "user", content: "What is a wave?" },
      { role: "assistant", content: "A **wave** carries energy." },
    ]);
    expect(args).toMatchObject({ provider: "claude", claudeKey: "sk-ant-test", geminiKey: null, openrouterKey: null, userMessage: "save this" });
  });

  it("saves at once, toasts the subject and searches related notes with the provider's key", async () => {
    const win = await openPopup();
    app!.handle("analyze_save_intent", intent({ action: "save", title: "Kinematics", subject: "Physics", content: "v = u + at" }));
    app!.handle("find_related_notes", () => null);
    await send(win, "yes save it to Physics");
    await toastShown(win, "Saved to Physics");
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    expect(app!.store.notes[0]).toMatchObject({ type: "ai_answer", title: "Kinematics", subject: "Physics", text: "<p>v = u + at</p>", answer: "v = u + at" });
    await waitUntil(() => app!.callsOf("find_related_notes").length === 1, "related notes");
    expect(app!.callsOf("find_related_notes")[0].args).toEqual({ noteId: app!.store.notes[0].id, apiKey: "sk-ant-test", provider: "claude" });
    expect(await card(win).count()).toBe(0);
  });

  it("without a key for the popup's provider, related notes are not searched and the notes reload at once", async () => {
    const win = await openPopup({ settings: { claude_key: "sk-ant-test", active_provider: "gemini" } });
    app!.handle("analyze_save_intent", intent({ action: "save", content: "x" }));
    const loads = app!.callsOf("get_notes").length;
    await send(win, "save this");
    await toastShown(win, "Saved to Notebook");
    await waitUntil(() => app!.callsOf("get_notes").length > loads, "notes reloaded");
    expect(app!.callsOf("find_related_notes")).toHaveLength(0);
  });

  it("appends to the newest note and shows the errors of a failed append", async () => {
    const win = await openPopup({ ...KEY, notes: [{ id: "n1", title: "Optics", text: "<p>Lenses</p>", created_at: 2 }] });
    app!.handle("analyze_save_intent", intent({ action: "append", content: "Mirrors too" }));
    await send(win, "put it in there as well, save");
    await toastShown(win, "Appended to Note");
    expect(app!.store.notes[0].text).toBe("<p>Lenses</p><p><br></p><p>Mirrors too</p>");

    app!.handle("analyze_save_intent", intent({ action: "append", content: "" }));
    await send(win, "save more");
    await win.page.locator(".popup-error").getByText("No content generated to append.").waitFor();
  });

  it("shows the save assistant's refusal", async () => {
    const win = await openPopup();
    app!.handle("analyze_save_intent", () => {
      throw "Claude: Claude API error: invalid x-api-key";
    });
    await send(win, "save this");
    await win.page.locator(".popup-error").getByText("Save failed: Claude: Claude API error: invalid x-api-key").waitFor();
    expect(await win.page.locator(".agent-step").count()).toBe(0);
  });
});

describe("the fast append", () => {
  it("adds the last answer to the note saved from the card without asking any model", async () => {
    const win = await openPopup();
    await ask(win, "What is light?", "Light is a **wave**.");
    app!.handle("analyze_save_intent", intent({ title: "Light", content: "Light basics" }));
    await send(win, "save this");
    await cardShown(win);
    await card(win).getByText("Save to Notebook").click();
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    const noteId = app!.store.notes[0].id;

    await ask(win, "And sound?", "Sound is a *pressure* wave.");
    const models = app!.callsOf("analyze_save_intent").length;
    const streams = app!.callsOf("ask_ai_stream").length;
    await send(win, "add this to the same note");
    await toastShown(win, "Appended to Note");
    expect(app!.callsOf("analyze_save_intent")).toHaveLength(models);
    expect(app!.callsOf("ask_ai_stream")).toHaveLength(streams);
    expect(app!.callsOf("update_note_content").map((c) => c.args.id)).toEqual([noteId]);
    expect(app!.store.notes[0].text).toBe("<p>Light basics</p><p><br></p><p>Sound is a <em>pressure</em> wave.</p>");
    expect(app!.store.notes[0].title).toBe("Light");
  });
});

describe("the note-preview card", () => {
  async function previewCard(content = "| a | b |\n|---|---|\n| 1 | 2 |") {
    const win = await openPopup();
    app!.handle("analyze_save_intent", intent({ title: "Table", tags: ["t"], content }));
    await send(win, "save this");
    await cardShown(win);
    await waitUntil(() => app!.store.messages.some((m) => m.role === "note_preview"), "stored preview");
    return win;
  }

  it("saved untouched keeps the draft's own content; the saved card opens the note", async () => {
    const win = await previewCard();
    await card(win).locator(".md-body").click();
    await card(win).locator(".note-preview-title").click();
    await card(win).getByText("Save to Notebook").click();
    await cardForm(win, "saved");
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    const note = app!.store.notes[0];
    expect(note.answer).toBe("| a | b |\n|---|---|\n| 1 | 2 |");
    expect(note.text).toContain("<table><thead><tr><th>a</th><th>b</th></tr></thead>");
    expect(note).toMatchObject({ title: "Table", subject: null, tags: '["t"]' });
    await waitUntil(() => app!.store.messages.find((m) => m.role === "note_preview")!.saved_note_id === note.id, "marked");
    const preview = app!.store.messages.find((m) => m.role === "note_preview")!;
    expect(app!.callsOf("mark_note_preview_saved")[0].args).toEqual({
      sessionId: app!.store.sessions[0].id,
      savedNoteId: note.id,
      messageId: preview.id,
    });
    await card(win).locator("[data-form=saved]").click();
    await waitUntil(() => app!.callsOf("show_notebook_cmd").length === 1, "notebook");
    expect(app!.callsOf("show_notebook_cmd")[0].args).toEqual({ route: `select-note:${note.id}` });
  });

  it("edits of title, folder and content are saved", async () => {
    const win = await previewCard("Old text");
    const title = card(win).locator(".note-preview-title");
    await title.click();
    await win.page.keyboard.press("Control+A");
    await win.page.keyboard.type("My title");
    await win.page.keyboard.press("Enter");
    const folder = card(win).locator(".note-preview-folder-text");
    await folder.click();
    await win.page.keyboard.type("Physics");
    await win.page.keyboard.press("Enter");
    expect(await card(win).locator(".note-preview-folder.filled").count()).toBe(1);
    await card(win).locator(".md-body").click();
    await win.page.keyboard.press("End");
    await win.page.keyboard.type(" and new");
    await card(win).getByText("Save to Notebook").click();
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    expect(app!.store.notes[0]).toMatchObject({ title: "My title", subject: "Physics", answer: "Old text and new" });
    await toastShown(win, "Saved to Physics");
  });

  it("edits survive a re-read of the chat until saved", async () => {
    const win = await previewCard("Body");
    const title = card(win).locator(".note-preview-title");
    await title.click();
    await win.page.keyboard.press("Control+A");
    await win.page.keyboard.type("Kept title");
    await win.page.keyboard.press("Enter");
    const reads = app!.callsOf("get_chat_messages").length;
    await app!.emit("reload-chat-messages", app!.store.sessions[0].id);
    await waitUntil(() => app!.callsOf("get_chat_messages").length > reads, "re-read");
    await app!.settle();
    expect(await card(win).locator(".note-preview-title").textContent()).toBe("Kept title");
    await card(win).getByText("Save to Notebook").click();
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    expect(app!.store.notes[0].title).toBe("Kept title");
  });

  it("a refused save returns the card to its editable form with the error; a second try saves", async () => {
    const win = await previewCard();
    app!.handle("save_note", () => {
      throw "database is locked";
    });
    await card(win).getByText("Save to Notebook").click();
    await card(win).locator(".note-preview-error").getByText("Save failed: database is locked").waitFor();
    await win.page.locator(".popup-error").getByText("Save failed: database is locked").waitFor();
    expect(await card(win).locator("[data-form=editable]").count()).toBe(1);
    expect(await card(win).locator(".md-body table").count()).toBe(1);
    expect(await toast(win).count()).toBe(0);
    expect(app!.callsOf("mark_note_preview_saved")).toHaveLength(0);

    app!.handle("save_note", (args) => {
      const note = args.note as Record<string, unknown>;
      app!.store.notes.push({ ...(note as never), id: "n-second" });
      return "n-second";
    });
    await card(win).getByText("Save to Notebook").click();
    await cardForm(win, "saved");
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length === 1, "marked");
  });

  it("cancel removes the card from the screen only", async () => {
    const win = await previewCard();
    await card(win).getByText("Cancel").click();
    await expect.poll(() => card(win).count()).toBe(0);
    expect(app!.store.messages.filter((m) => m.role === "note_preview")).toHaveLength(1);
    expect(app!.store.notes).toHaveLength(0);
  });

  it("HTML content from the model is saved without live markup", async () => {
    const win = await openPopup();
    await win.page.evaluate(() => {
      (window as unknown as { y: () => void }).y = () => ((window as unknown as { ran: boolean }).ran = true);
    });
    app!.handle("analyze_save_intent", intent({ action: "save", content: '<p onclick="y()">Hi</p><script>y()</script><img src="x" onerror="y()">' }));
    await send(win, "save this");
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    expect(app!.store.notes[0].text).toBe("<p>Hi</p>");
    await app!.settle();
    expect(await win.page.evaluate(() => (window as unknown as { ran?: boolean }).ran)).toBeUndefined();
  });
});

describe("one save per press, in its own chat", () => {
  const openClocked = () => openPopup(KEY, { clock: true });
  async function preview(win: Win, title: string, content = "Body of " + title) {
    const before = app!.store.messages.filter((m) => m.role === "note_preview").length;
    app!.handle("analyze_save_intent", intent({ title, content }));
    await send(win, "save this");
    await cardShown(win, title);
    await waitUntil(() => app!.store.messages.filter((m) => m.role === "note_preview").length === before + 1, "stored preview");
  }
  const saveButton = (win: Win, title: string) =>
    card(win).filter({ hasText: title }).locator(".note-preview-save");

  it("a second press while the card folds away saves no second note", async () => {
    const win = await openClocked();
    await preview(win, "Optics");
    // From here the page's timers and animations move only with the test's clock.
    await pauseClockNow(win.page);
    await saveButton(win, "Optics").dispatchEvent("click");
    // The editable form is folding away (the saved one comes after it), its
    // button still there.
    expect(await saveButton(win, "Optics").count()).toBe(1);
    await saveButton(win, "Optics").dispatchEvent("click");
    await win.page.clock.runFor(300);
    await win.page.clock.resume();
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length >= 1, "marked");
    expect(app!.callsOf("save_note")).toHaveLength(1);
    expect(app!.store.notes).toHaveLength(1);
  }, CLOCKED_TEST_MS);

  it("a new chat right after the press still saves that preview and marks it in its own session", async () => {
    const win = await openClocked();
    await preview(win, "Optics", "Light bends.");
    const session = app!.store.sessions[0].id;
    const stored = app!.store.messages.find((m) => m.role === "note_preview")!;
    await pauseClockNow(win.page);
    await saveButton(win, "Optics").dispatchEvent("click");
    await win.page.keyboard.press("Control+n");
    await win.page.locator(".window[data-view=asking]").waitFor();
    await win.page.clock.runFor(300);
    await win.page.clock.resume();
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    expect(app!.store.notes[0]).toMatchObject({ title: "Optics", answer: "Light bends." });
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length === 1, "marked");
    expect(app!.callsOf("mark_note_preview_saved")[0].args).toEqual({
      sessionId: session,
      savedNoteId: app!.store.notes[0].id,
      messageId: stored.id,
    });
  }, CLOCKED_TEST_MS);

  it("with two previews in one chat, confirming the older marks the older in the store", async () => {
    const win = await openPopup();
    await preview(win, "Older");
    await preview(win, "Newer");
    const [older, newer] = app!.store.messages.filter((m) => m.role === "note_preview");
    await saveButton(win, "Older").click();
    await waitUntil(() => app!.store.notes.length === 1, "saved note");
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length === 1, "marked");
    expect(app!.store.messages.find((m) => m.id === older.id)!.saved_note_id).toBe(app!.store.notes[0].id);
    expect(app!.store.messages.find((m) => m.id === newer.id)!.saved_note_id).toBeNull();
    // After the re-read of the chat the newer card is still the one to save.
    await card(win).filter({ hasText: "Newer" }).locator("[data-form=editable]").waitFor();
  });

  it.each([
    ["Ctrl+N", () => app!.emit("new-chat")],
    [
      "continue-chat",
      () =>
        app!.emit("continue-chat", {
          session: { id: "s-other", title: "Other", created_at: 1, updated_at: 2 },
          messages: [{ id: "o1", role: "user", content: "From the notebook" }],
        }),
    ],
  ])("the session a save request creates stays its own after %s", async (_what, leave) => {
    const win = await openPopup();
    if (_what === "continue-chat") app!.store.sessions.push({ id: "s-other", title: "Other", created_at: 1, updated_at: 2 });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    app!.handle("create_chat_session", async (a) => {
      await gate;
      const s = { id: "s-save", title: String(a.title), created_at: Date.now(), updated_at: Date.now() };
      app!.store.sessions.push(s);
      return s;
    });
    app!.handle("analyze_save_intent", intent({ action: "ask", question: "Which part?", options: ["All"] }));
    await send(win, "save this");
    await waitUntil(() => app!.callsOf("create_chat_session").length === 1, "the session asked for");
    await leave();
    await waitUntil(() => win.page.getByText("save this").count().then((n) => n === 0), "the chat left");
    release();
    await waitUntil(() => app!.store.messages.some((m) => m.session_id === "s-save" && m.content === "save this"), "the request stored");
    // The next question belongs to the chat on screen.
    app!.handle("create_chat_session", (a) => {
      const s = { id: "s-next", title: String(a.title), created_at: Date.now(), updated_at: Date.now() };
      app!.store.sessions.push(s);
      return s;
    });
    app!.handle("ask_ai_stream", app!.streamReply("An answer."));
    await send(win, "a new question");
    await waitUntil(() => app!.store.messages.some((m) => m.content === "a new question"), "the question stored");
    const expected = _what === "continue-chat" ? "s-other" : "s-next";
    expect(app!.store.messages.find((m) => m.content === "a new question")!.session_id).toBe(expected);
    expect(app!.store.messages.filter((m) => m.session_id === "s-save").map((m) => m.content)).not.toContain("a new question");
  });

  // The press shows the saved form at once and saves 200 ms later; the
  // editable form folds away over 250 ms, then the saved one unfolds over 250.
  it.each([
    ["while the editable form folds away", 210],
    ["while the saved form unfolds", 320],
  ])("a refusal that comes back %s returns the editable form; a second press saves", async (_when, refusedAt) => {
    const win = await openClocked();
    await preview(win, "Optics");
    let refuse!: () => void;
    const refused = new Promise<void>((r) => (refuse = r));
    app!.handle("save_note", async () => {
      await refused;
      throw "database is locked";
    });
    await pauseClockNow(win.page);
    await saveButton(win, "Optics").dispatchEvent("click");
    await win.page.clock.runFor(200);
    await waitUntil(() => app!.callsOf("save_note").length === 1, "the save asked for");
    await win.page.clock.runFor(refusedAt - 200);
    refuse();
    await win.page.locator(".popup-error").getByText("Save failed: database is locked").waitFor();
    await win.page.clock.runFor(1000);
    await cardForm(win, "editable");
    await card(win).locator(".note-preview-error").getByText("Save failed: database is locked").waitFor();

    app!.handle("save_note", app!.builtin("save_note"));
    await saveButton(win, "Optics").dispatchEvent("click");
    await win.page.clock.runFor(1000);
    await cardForm(win, "saved");
    await waitUntil(() => app!.store.notes.length === 1, "the saved note");
    expect(app!.callsOf("save_note")).toHaveLength(2);
  }, CLOCKED_TEST_MS);

  it.each([
    ["the title", ".note-preview-title"],
    ["the folder", ".note-preview-folder-text"],
    ["the content", ".md-body"],
  ])("HTML pasted into %s arrives as plain text", async (_field, selector) => {
    const win = await openPopup();
    await preview(win, "Optics");
    await win.page.evaluate(() => {
      (window as unknown as { ran?: boolean }).ran = undefined;
    });
    // A real paste from the clipboard, which another page filled with HTML.
    await win.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(win.page.url()).origin });
    const field = card(win).locator(selector);
    await field.click();
    await win.page.evaluate(() =>
      navigator.clipboard.write([
        new ClipboardItem({
          "text/html": new Blob(['<b>Bold</b><img src="x" onerror="window.ran=true">'], { type: "text/html" }),
          "text/plain": new Blob(["Bold"], { type: "text/plain" }),
        }),
      ]),
    );
    await win.page.keyboard.press("End");
    await win.page.keyboard.press("Control+V");
    await waitUntil(() => field.textContent().then((t) => (t ?? "").includes("Bold")), "the pasted text");
    expect(await field.evaluate((el) => el.querySelector("img, b") === null)).toBe(true);
    expect(await win.page.evaluate(() => (window as unknown as { ran?: boolean }).ran)).toBeUndefined();
  });
});
