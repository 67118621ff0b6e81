// The notebook's conversation pane against the recording stand-in: a
// follow-up's call order, a failed stream, a session switch during a stream,
// a late messages answer, saving a note preview, handing a session to the
// popup, and the reduced selection toolbar on its answers.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, holdImageDecodes, pasteImage, PIXEL_PNG_B64, startApp, startBrowser, waitUntil, type App, type Handler, type Seed, type Win } from "./harness";

// The text the answer highlight paints (the page's CSS highlight registry).
const highlighted = (win: Win) =>
  win.page.evaluate(() => {
    const registry = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights;
    const h = registry.get("ai-sel-highlight");
    return h ? Array.from(h, (r) => r.toString()).join("") : "";
  });

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);
// The browser starts once, before the first test's own clock runs.
beforeAll(async () => {
  const warm = await startApp();
  await warm.open("notebook");
  await warm.close();
});

const until = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15000, interval: 50 });

const SEED: Seed = {
  settings: { claude_key: "sk-ant-test" },
  sessions: [
    { id: "s1", title: "Cells", created_at: 1000, updated_at: 3000 },
    { id: "s2", title: "Waves", created_at: 1000, updated_at: 2000 },
  ],
  messages: [
    { id: "m1", session_id: "s1", role: "user", content: "What is a cell?", created_at: 1001 },
    { id: "m2", session_id: "s1", role: "assistant", content: "The unit of life.", created_at: 1002 },
    { id: "m3", session_id: "s2", role: "user", content: "What is a wave?", screenshot: JSON.stringify([PIXEL_PNG_B64, PIXEL_PNG_B64]), created_at: 1003 },
    { id: "m4", session_id: "s2", role: "assistant", content: "A travelling disturbance.", created_at: 1004 },
  ],
};

async function openChats(seed: Seed = SEED, before?: (a: App) => void): Promise<Win> {
  app = await startApp({ seed });
  before?.(app);
  const win = await app.open("notebook");
  await win.page.getByText("All Chats").click();
  await win.page.getByText("Select a conversation to view").waitFor();
  return win;
}
const card = (win: Win, title: string) => win.page.locator(".nl-card", { hasText: title });
const composer = (win: Win) => win.page.getByPlaceholder("Ask a follow-up or say 'save this'...");

async function send(win: Win, text: string) {
  await composer(win).fill(text);
  await composer(win).press("Enter");
}

describe("continuing a conversation", () => {
  it("stores the question, streams, stores the answer, then reloads the sessions", async () => {
    const win = await openChats();
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    app!.handle("ask_ai_stream", app!.streamReply("Cells **divide**.", { chunks: 3, delayMs: 20 }));
    const from = app!.calls.length;
    await send(win, "How do they grow?");
    await waitUntil(() => app!.calls.slice(from).filter((c) => c.name === "add_chat_message").length === 2, "two stores");
    await waitUntil(() => app!.calls.slice(from).some((c) => c.name === "get_chat_sessions"), "sessions reload");
    // Reloads that follow the native side's own "reload-chats" events come in between.
    const seq = app!.calls.slice(from).filter((c) => ["add_chat_message", "ask_ai_stream"].includes(c.name));
    expect(seq.map((c) => c.name)).toEqual(["add_chat_message", "ask_ai_stream", "add_chat_message"]);
    const after = app!.calls.slice(app!.calls.indexOf(seq[2]));
    await waitUntil(() => app!.calls.slice(app!.calls.indexOf(seq[2])).some((c) => c.name === "get_chat_sessions"), "reload after the answer");
    expect(after.length).toBeGreaterThan(0);
    expect(seq[0].args).toEqual({ sessionId: "s1", role: "user", content: "How do they grow?", screenshot: null });
    expect(seq[1].args).toMatchObject({
      provider: "claude",
      apiKey: "sk-ant-test",
      imagesB64: [],
      question: "How do they grow?",
      model: null,
      systemPrompt: null,
      history: [
        { role: "user", content: "What is a cell?", screenshot: null },
        { role: "assistant", content: "The unit of life.", screenshot: null },
      ],
    });
    expect(seq[2].args).toEqual({ sessionId: "s1", role: "assistant", content: "Cells **divide**.", screenshot: null });
    await win.page.locator(".chat-message-assistant-body strong", { hasText: "divide" }).waitFor();
    expect(await composer(win).isEnabled()).toBe(true);
  });

  it("a stream error removes the empty answer and keeps the stored question", async () => {
    const win = await openChats();
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    app!.handle("ask_ai_stream", app!.streamError("Rate limited", "Half an ans"));
    await send(win, "How do they grow?");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    await expect.poll(() => composer(win).isEnabled(), { timeout: 15000 }).toBe(true);
    await expect.poll(() => win.page.getByText("Half an ans").count(), { timeout: 15000 }).toBe(0);
    // The question stays, shown once; no answer is stored.
    expect(await win.page.getByText("How do they grow?").count()).toBe(1);
    expect(app!.callsOf("add_chat_message").map((c) => c.args.role)).toEqual(["user"]);
    expect(app!.store.messages.filter((m) => m.session_id === "s1").map((m) => m.content)).toEqual([
      "What is a cell?",
      "The unit of life.",
      "How do they grow?",
    ]);
    expect(await win.page.locator(".chat-message-assistant-body").count()).toBe(1);
  });

  it("a capture joins the pending images; sent alone it asks \"What is this?\"", async () => {
    const win = await openChats();
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    app!.handle("ask_ai_stream", app!.streamReply("A pixel."));
    await app!.emit("screenshot-captured", { imageB64: PIXEL_PNG_B64, width: 1, height: 1 });
    await composer(win).press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    expect(app!.callsOf("add_chat_message")[0].args).toEqual({
      sessionId: "s1",
      role: "user",
      content: "",
      screenshot: JSON.stringify([PIXEL_PNG_B64]),
    });
    expect(app!.callsOf("ask_ai_stream")[0].args).toMatchObject({ imagesB64: [PIXEL_PNG_B64], question: "What is this?" });
  });

  it("sends the first image of an earlier user message in the history", async () => {
    const win = await openChats();
    await card(win, "Waves").click();
    await win.page.getByText("A travelling disturbance.").waitFor();
    app!.handle("ask_ai_stream", app!.streamReply("Yes."));
    await send(win, "Longitudinal too?");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    expect((app!.callsOf("ask_ai_stream")[0].args.history as unknown[])[0]).toEqual({
      role: "user",
      content: "What is a wave?",
      screenshot: PIXEL_PNG_B64,
    });
  });

  it("keeps a stream in its own session when another session is opened meanwhile", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const gated: Handler = async (args) => {
      const id = String(args.streamId);
      await app!.emit("ai-stream-start", { stream_id: id });
      await app!.emit("ai-stream-chunk", { stream_id: id, text: "Partial answer" });
      await gate;
      await app!.emit("ai-stream-end", { stream_id: id, full_text: "Partial answer, finished." });
      return null;
    };
    const win = await openChats(SEED, (a) => a.handle("ask_ai_stream", gated));
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    await send(win, "And then?");
    await win.page.getByText("Partial answer").waitFor();
    expect(await composer(win).isDisabled()).toBe(true);

    await card(win, "Waves").click();
    await win.page.getByText("A travelling disturbance.").waitFor();
    // The other session is not sending: its composer is free.
    expect(await composer(win).isEnabled()).toBe(true);
    release();
    await waitUntil(() => app!.callsOf("add_chat_message").some((c) => c.args.role === "assistant"), "assistant stored");
    const stored = app!.callsOf("add_chat_message").find((c) => c.args.role === "assistant")!;
    expect(stored.args).toEqual({ sessionId: "s1", role: "assistant", content: "Partial answer, finished.", screenshot: null });
    await app!.settle();
    expect(await win.page.getByText("Partial answer").count()).toBe(0);
    expect(await win.page.getByText("A travelling disturbance.").count()).toBe(1);

    await card(win, "Cells").click();
    await win.page.getByText("Partial answer, finished.").waitFor();
  });

  it("an image still being re-encoded when another session is opened stays out of that session", async () => {
    const win = await openChats();
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    const decodes = await holdImageDecodes(win);
    await pasteImage(win, "image/jpeg");
    await card(win, "Waves").click();
    await win.page.getByText("A travelling disturbance.").waitFor();
    await decodes.release();
    await until(() => decodes.decoded()).toBe(1);
    await composer(win).waitFor();
    const reads = app!.callsOf("get_notes").length;
    await app!.emit("reload-notes");
    await waitUntil(() => app!.callsOf("get_notes").length > reads, "a later round trip");
    expect(await win.page.locator(".composer-thumb").count()).toBe(0);
  });

  it("drops a messages answer that comes after another session was opened", async () => {
    let releaseFirst: () => void = () => {};
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    const win = await openChats(SEED, (a) =>
      a.handle("get_chat_messages", async (args) => {
        const id = args.sessionId;
        if (id === "s1") await firstHeld;
        return app!.store.messages.filter((m) => m.session_id === id);
      }),
    );
    await card(win, "Cells").click();
    await card(win, "Waves").click();
    await win.page.getByText("A travelling disturbance.").waitFor();
    releaseFirst();
    await app!.settle();
    expect(await win.page.getByText("The unit of life.").count()).toBe(0);
    expect(await win.page.getByText("A travelling disturbance.").count()).toBe(1);
  });
});

describe("sending, with screenshots in the session", () => {
  it("typing an answer out does not decode the stored rows again at each step", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const rest = "and then it goes on for a good while, long enough to be typed out in many steps.";
    const win = await openChats(SEED, (a) =>
      a.handle("ask_ai_stream", async (args) => {
        const id = String(args.streamId);
        await a.emit("ai-stream-start", { stream_id: id });
        await a.emit("ai-stream-chunk", { stream_id: id, text: "First words, " });
        await gate;
        await a.emit("ai-stream-end", { stream_id: id, full_text: `First words, ${rest}` });
        return null;
      }),
    );
    await card(win, "Waves").click();
    await win.page.getByText("A travelling disturbance.").waitFor();
    await send(win, "And a sound wave?");
    await win.page.getByText("First words,").waitFor();
    // From here every parse of the stored screenshots' text is counted.
    await win.page.evaluate((marker) => {
      const w = window as unknown as { __decodes: number };
      w.__decodes = 0;
      const parse = JSON.parse;
      JSON.parse = function (text: string, reviver?: (this: unknown, key: string, value: unknown) => unknown) {
        if (typeof text === "string" && text.includes(marker)) w.__decodes++;
        return parse.call(JSON, text, reviver);
      } as typeof JSON.parse;
    }, PIXEL_PNG_B64);
    const id = String(app!.callsOf("ask_ai_stream")[0].args.streamId);
    await app!.emit("ai-stream-chunk", { stream_id: id, text: rest });
    await win.page.getByText(rest, { exact: false }).waitFor();
    expect(await win.page.evaluate(() => (window as unknown as { __decodes: number }).__decodes)).toBe(0);
    release();
    await waitUntil(() => app!.callsOf("add_chat_message").some((c) => c.args.role === "assistant"), "answer stored");
  });

  it("a follow-up that cannot be stored stays in the composer, images too, with the reason", async () => {
    const win = await openChats(SEED, (a) =>
      a.handle("add_chat_message", () => {
        throw "Database is locked";
      }),
    );
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    await app!.emit("screenshot-captured", { imageB64: PIXEL_PNG_B64, width: 1, height: 1 });
    await win.page.locator(".composer-thumb").waitFor();
    await send(win, "  How do they grow? ");
    await win.page.getByText("Couldn't send the message: Database is locked").waitFor();
    expect(await composer(win).inputValue()).toBe("  How do they grow? ");
    expect(await win.page.locator(".composer-thumb").count()).toBe(1);
    expect(await composer(win).isEnabled()).toBe(true);
    expect(app!.callsOf("ask_ai_stream")).toHaveLength(0);
    // Sent again once the store works: the same question and image.
    app!.handle("add_chat_message", (args) => ({ id: "m9", session_id: "s1", role: "user", content: String(args.content), screenshot: args.screenshot, created_at: 5000, saved_note_id: null }));
    app!.handle("ask_ai_stream", app!.streamReply("They divide."));
    await composer(win).press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    expect(app!.callsOf("ask_ai_stream")[0].args).toMatchObject({ question: "How do they grow?", imagesB64: [PIXEL_PNG_B64] });
    await until(() => win.page.getByText("Couldn't send the message").count()).toBe(0);
  });
});

describe("note previews and the popup", () => {
  it("saves a preview as a note and marks it saved", async () => {
    const seed: Seed = {
      ...SEED,
      messages: [
        ...SEED.messages!,
        {
          id: "p1",
          session_id: "s1",
          role: "note_preview",
          content: "Cells **divide** by mitosis.",
          screenshot: JSON.stringify({ previewTitle: "Mitosis", previewSubject: "Biology", previewTags: ["cells"], screenshot: PIXEL_PNG_B64 }),
          created_at: 1005,
        },
      ],
    };
    const win = await openChats(seed);
    await card(win, "Cells").click();
    await win.page.getByRole("button", { name: "Save to Notebook" }).click();
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length === 1, "mark_note_preview_saved");
    const note = app!.callsOf("save_note")[0].args.note as Record<string, unknown>;
    expect(note).toMatchObject({
      id: "",
      type: "screenshot",
      screenshot: PIXEL_PNG_B64,
      question: null,
      subject: "Biology",
      source_app: "Zelu Chat",
      starred: false,
      title: "Mitosis",
      tags: '["cells"]',
      format: "html",
      answer: null,
      related_notes: "[]",
    });
    expect(String(note.text)).toContain("<strong>divide</strong>");
    const saved = app!.store.notes.find((n) => n.title === "Mitosis")!;
    expect(app!.callsOf("mark_note_preview_saved")[0].args).toEqual({ sessionId: "s1", savedNoteId: saved.id, messageId: "p1" });
    expect(app!.callsOf("find_related_notes")).toHaveLength(0);
  });

  it("with two previews in the session, the confirmed older one is the one the store marks", async () => {
    const preview = (id: string, title: string, created_at: number) => ({
      id,
      session_id: "s1",
      role: "note_preview",
      content: `${title} draft.`,
      screenshot: JSON.stringify({ previewTitle: title, previewTags: [], screenshot: null }),
      created_at,
    });
    const win = await openChats({ ...SEED, messages: [...SEED.messages!, preview("p1", "Older", 1005), preview("p2", "Newer", 1006)] });
    await card(win, "Cells").click();
    await win.page.locator(".note-preview-row", { hasText: "Older" }).getByRole("button", { name: "Save to Notebook" }).click();
    await waitUntil(() => app!.callsOf("mark_note_preview_saved").length === 1, "mark_note_preview_saved");
    const saved = app!.store.notes.find((n) => n.title === "Older")!;
    const marks = () => app!.store.messages.filter((m) => m.role === "note_preview").map((m) => [m.id, m.saved_note_id ?? null]);
    await waitUntil(() => marks().some(([, noteId]) => noteId !== null), "a preview marked");
    expect(marks()).toEqual([
      ["p1", saved.id],
      ["p2", null],
    ]);
    // After the re-read the newer card is still open.
    await until(() => win.page.locator(".note-preview-row [data-form=editable]").count()).toBe(1);
    await win.page.locator(".note-preview-row [data-form=editable]", { hasText: "Newer" }).waitFor();
  });

  it("a hostile preview is stored as the sanitiser keeps it", async () => {
    const win = await openChats({
      ...SEED,
      messages: [
        ...SEED.messages!,
        {
          id: "p1",
          session_id: "s1",
          role: "note_preview",
          content: 'See [a](`" onmouseover="alert(1)`) and ![i](x" onerror="alert(1)).',
          screenshot: JSON.stringify({ previewTitle: "Hostile", previewTags: [], screenshot: null }),
          created_at: 1005,
        },
      ],
    });
    await card(win, "Cells").click();
    await win.page.getByRole("button", { name: "Save to Notebook" }).click();
    await waitUntil(() => app!.store.notes.some((n) => n.title === "Hostile"), "the note saved");
    const text = String(app!.store.notes.find((n) => n.title === "Hostile")!.text);
    const found = await win.page.evaluate((html) => {
      const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
      return Array.from(doc.body.querySelectorAll("*")).flatMap((el) =>
        Array.from(el.attributes)
          .filter((a) => /^on/i.test(a.name) || ((a.name === "href" || a.name === "src") && !/^(https?:|mailto:)/.test(a.value)))
          .map((a) => `${el.tagName} ${a.name}=${a.value}`),
      );
    }, text);
    expect(found).toEqual([]);
    expect(text).toContain("See ");
  });

  it("hands a session that is not open to the popup with continue-chat", async () => {
    app = await startApp({ seed: SEED });
    const popup = await app.open("main");
    // An event sent before the popup listens is lost: it loads its own view's
    // code, which may come after the notebook's clicks on a busy machine.
    await waitUntil(() => popup.calls().some((c) => c.name === "event.listen" && c.args.event === "continue-chat"), "the popup listens");
    const win = await app.open("notebook");
    await win.page.getByText("All Chats").click();
    await card(win, "Cells").click();
    await win.page.getByText("The unit of life.").waitFor();
    await card(win, "Waves").getByRole("button", { name: "More options" }).click();
    await win.page.getByText("Open in Chat").click();
    await waitUntil(() => app!.callsOf("event.emit").some((c) => c.args.event === "continue-chat"), "continue-chat");
    const payload = app!.callsOf("event.emit").find((c) => c.args.event === "continue-chat")!.args.payload as {
      session: { id: string };
      messages: Array<Record<string, unknown>>;
    };
    expect(payload.session.id).toBe("s2");
    expect(payload.messages).toEqual([
      { id: "m3", role: "user", content: "What is a wave?", screenshot: PIXEL_PNG_B64, screenshots: [PIXEL_PNG_B64, PIXEL_PNG_B64] },
      { id: "m4", role: "assistant", content: "A travelling disturbance.", screenshot: null },
    ]);
    await popup.page.locator(".window[data-view=chat]").waitFor();
    await popup.page.getByText("A travelling disturbance.").waitFor();
  });
});

// Selects `text` inside the answer body of `messageId` and releases the mouse.
async function selectInAnswer(win: Win, messageId: string, text: string) {
  const ok = await win.page.evaluate(
    ([id, text]) => {
      const body = document.querySelector(`.chat-message-assistant-body[data-message-id="${id}"]`);
      if (!body) return false;
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
        const at = n.data.indexOf(text);
        if (at < 0) continue;
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + text.length);
        const s = window.getSelection()!;
        s.removeAllRanges();
        s.addRange(r);
        document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
        return true;
      }
      return false;
    },
    [messageId, text] as const,
  );
  expect(ok).toBe(true);
}

describe("the reduced toolbar on answers", () => {
  const seed: Seed = {
    ...SEED,
    messages: [
      { id: "m1", session_id: "s1", role: "user", content: "What is a cell?", created_at: 1001 },
      { id: "m2", session_id: "s1", role: "assistant", content: "The **unit** of life, and the unit of growth.", created_at: 1002 },
    ],
  };
  const toolbar = (win: Win) => win.page.locator(".ai-sel-toolbar");
  const box = (win: Win) => win.page.getByPlaceholder("Edit or ask about selection…");
  const answerText = (win: Win) => win.page.locator('.chat-message-assistant-body[data-message-id="m2"]').textContent();

  it("shows only the instruction box and the submit button; a rewrite is streamed in and stored", async () => {
    const win = await openChats(seed);
    await card(win, "Cells").click();
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await selectInAnswer(win, "m2", "unit");
    await box(win).waitFor();
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("unit");
    // No formatting row, no media menu: the box and the submit button only.
    expect(await toolbar(win).locator("textarea").count()).toBe(1);
    expect(await toolbar(win).locator("button").allTextContents()).toEqual([" AI"]);
    expect(await toolbar(win).getByTitle("Bold (Ctrl+B)").count()).toBe(0);
    expect(await toolbar(win).getByText("Add Media").count()).toBe(0);

    app!.handle("ask_ai_stream", app!.streamReply("**basis**", { chunks: 3, delayMs: 30 }));
    await box(win).fill("make it plainer");
    await box(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "update_chat_message");
    expect(app!.callsOf("update_chat_message")[0].args).toEqual({
      messageId: "m2",
      content: "The **basis** of life, and the unit of growth.",
    });
    const req = app!.callsOf("ask_ai_stream")[0].args;
    expect(req).toMatchObject({ provider: "claude", apiKey: "sk-ant-test", imagesB64: [], history: null, model: null });
    expect(req.question).toBe("## Selected text to edit:\nunit\n\n## Instruction:\nmake it plainer");
    expect(String(req.systemPrompt)).toContain("a portion of an AI chat response");
    await expect.poll(() => win.page.locator('.chat-message-assistant-body[data-message-id="m2"] strong').textContent()).toBe("basis");
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("");
    expect(await toolbar(win).count()).toBe(0);
    expect(win.errors).toEqual([]);
  });

  it("after a rewrite, a change the store delivers (the popup's edit after Open in Chat) is shown and kept by the next rewrite", async () => {
    const win = await openChats(seed);
    await card(win, "Cells").click();
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await selectInAnswer(win, "m2", "unit");
    await box(win).waitFor();
    app!.handle("ask_ai_stream", app!.streamReply("basis", { chunks: 2, delayMs: 20 }));
    await box(win).fill("make it plainer");
    await box(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "the first rewrite stored");
    await until(() => answerText(win)).toBe("The basis of life, and the unit of growth.");
    await until(() => toolbar(win).count()).toBe(0);

    // The popup rewrites the same message and stores it; the store tells every window.
    const stored = app!.store.messages.find((m) => m.id === "m2")!;
    stored.content = "The **basis** of life, and the unit of division.";
    await app!.emit("reload-chat-messages", "s1");
    await until(() => answerText(win)).toBe("The basis of life, and the unit of division.");

    app!.handle("ask_ai_stream", app!.streamReply("cells", { chunks: 2, delayMs: 20 }));
    await selectInAnswer(win, "m2", "life");
    await box(win).waitFor();
    await box(win).fill("say cells");
    await box(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 2, "the second rewrite stored");
    expect(app!.callsOf("update_chat_message")[1].args).toEqual({
      messageId: "m2",
      content: "The **basis** of cells, and the unit of division.",
    });
    expect(stored.content).toBe("The **basis** of cells, and the unit of division.");
    await until(() => answerText(win)).toBe("The basis of cells, and the unit of division.");
    expect(win.errors).toEqual([]);
  });

  it("a failed rewrite puts the stored answer back and stores nothing", async () => {
    const win = await openChats(seed);
    await card(win, "Cells").click();
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await selectInAnswer(win, "m2", "unit of growth");
    await box(win).waitFor();
    app!.handle("ask_ai_stream", app!.streamError("Overloaded", "part"));
    await box(win).fill("shorten");
    await box(win).press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    await expect.poll(() => answerText(win), { timeout: 15000 }).toBe("The unit of life, and the unit of growth.");
    await app!.settle();
    expect(app!.callsOf("update_chat_message")).toHaveLength(0);
    expect(await toolbar(win).count()).toBe(0);
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("");
  });

  it("a question is answered in the panel; Dismiss drops it and the answer is unchanged", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const win = await openChats(seed, (a) =>
      a.handle("ask_ai_stream", async (args) => {
        const id = String(args.streamId);
        await a.emit("ai-stream-start", { stream_id: id });
        await a.emit("ai-stream-chunk", { stream_id: id, text: "It is the smallest" });
        await gate;
        await a.emit("ai-stream-end", { stream_id: id, full_text: "It is the smallest living part." });
        return null;
      }),
    );
    await card(win, "Cells").click();
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await selectInAnswer(win, "m2", "unit");
    await box(win).fill("why is it called that?");
    await box(win).press("Enter");
    await win.page.locator(".ai-sel-answer").getByText("It is the smallest").waitFor();
    const req = app!.callsOf("ask_ai_stream")[0].args;
    expect(req.question).toBe(
      'The user has selected this text from an AI chat response:\n\n"unit"\n\nTheir question: why is it called that?',
    );
    expect(req.systemPrompt).toBe("You are Zelu, an AI assistant. Answer the user's question about the selected text concisely and helpfully.");
    await win.page.locator(".ai-sel-answer").getByRole("button", { name: "Dismiss" }).click();
    expect(await win.page.locator(".ai-sel-answer").count()).toBe(0);
    release();
    await app!.settle();
    // The late end belongs to a dismissed question: no panel comes back.
    expect(await win.page.locator(".ai-sel-answer").count()).toBe(0);
    expect(await answerText(win)).toBe("The unit of life, and the unit of growth.");
    expect(app!.callsOf("update_chat_message")).toHaveLength(0);
  });
});
