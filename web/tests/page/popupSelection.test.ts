// The popup's answer selection tools against the recording stand-in: a
// passage rewritten in place and stored, a failed rewrite restoring the
// source, writing at a preview card's caret without flattening the card,
// questions in the answer panel, and copying the highlighted selection.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, startApp, startBrowser, waitUntil, type App, type Handler, type Win } from "./harness";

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

const ANSWER = "The **key** idea is simple.\n\nA second paragraph with the key word again.";
const TABLE_PREVIEW = "First line.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast line.";

async function openChat(messages: Array<{ id: string; role: string; content: string; screenshot?: string }>): Promise<Win> {
  app = await startApp({
    seed: {
      settings: { claude_key: "sk-ant-test" },
      sessions: [{ id: "s1", title: "Chat" }],
      messages: messages.map((m, i) => ({ ...m, session_id: "s1", created_at: 1000 + i })),
    },
  });
  const win = await app.open("main");
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "continue-chat"), "listeners");
  await app.emit("continue-chat", {
    session: { id: "s1", title: "Chat", created_at: 1, updated_at: 2 },
    messages: messages.map((m) => ({ ...m, screenshot: m.screenshot ?? null })),
  });
  await win.page.locator(".window[data-view=chat]").waitFor();
  return win;
}

// Selects `text` (its `nth` occurrence in the body's rendered text, across
// elements) inside the message body and releases the mouse.
async function select(win: Win, messageId: string, text: string, nth = 0) {
  const ok = await win.page.evaluate(
    ([id, text, nth]) => {
      const body = document.querySelector(`.chat-message-assistant-body[data-message-id="${id}"]`);
      if (!body) return false;
      const nodes: Text[] = [];
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
      const all = nodes.map((n) => n.data).join("");
      let at = -1;
      for (let k = 0; k <= (nth as number); k++) at = all.indexOf(text as string, at + 1);
      if (at < 0) return false;
      const locate = (pos: number, end: boolean) => {
        let acc = 0;
        for (const n of nodes) {
          if (pos < acc + n.length || (end && pos === acc + n.length)) return { n, o: pos - acc };
          acc += n.length;
        }
        return null;
      };
      const a = locate(at, false);
      const b = locate(at + (text as string).length, true);
      if (!a || !b) return false;
      const r = document.createRange();
      r.setStart(a.n, a.o);
      r.setEnd(b.n, b.o);
      const s = window.getSelection()!;
      s.removeAllRanges();
      s.addRange(r);
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return true;
    },
    [messageId, text, nth] as const,
  );
  expect(ok).toBe(true);
}

const toolbarInput = (win: Win) => win.page.getByPlaceholder("Edit or ask about selection…");
const streamCalls = (a: App) => a.callsOf("ask_ai_stream");

describe("rewriting a passage", () => {
  it("streams the rewrite into the mapped place and stores the message", async () => {
    const win = await openChat([
      { id: "u1", role: "user", content: "Explain" },
      { id: "a1", role: "assistant", content: ANSWER },
    ]);
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await select(win, "a1", "key");
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("key");
    app!.handle("ask_ai_stream", app!.streamReply("**vital**", { chunks: 3, delayMs: 30 }));
    await toolbarInput(win).fill("make it stronger");
    await toolbarInput(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "update_chat_message");
    const expected = "The **vital** idea is simple.\n\nA second paragraph with the key word again.";
    expect(app!.callsOf("update_chat_message")[0].args).toEqual({ messageId: "a1", content: expected });
    const req = streamCalls(app!)[0].args;
    expect(req.question).toBe("## Selected text to edit:\nkey\n\n## Instruction:\nmake it stronger");
    expect(String(req.systemPrompt).startsWith("You are a precise text editor.")).toBe(true);
    expect(req.imagesB64).toEqual([]);
    expect(req.history).toBeNull();
    await expect.poll(() => win.page.locator('.chat-message-assistant-body[data-message-id="a1"] strong').textContent()).toBe("vital");
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("");
    expect(win.errors).toEqual([]);
  });

  it("an answer streamed here keeps its place while the store's re-read comes back, and its rewrite is stored under the store's id", async () => {
    app = await startApp({ seed: { settings: { claude_key: "sk-ant-test" } } });
    const win = await app.open("main");
    await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "reload-chat-messages"), "listeners");
    // The re-read of the stored chat that follows the answer's write is held.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    app.handle("get_chat_messages", async (a) => {
      await gate;
      return app!.store.messages.filter((m) => m.session_id === a.sessionId).sort((x, y) => x.created_at - y.created_at);
    });
    app.handle("ask_ai_stream", app.streamReply(ANSWER, { chunks: 4 }));
    await app.emit("navigate", "quick-ask");
    await win.page.locator(".composer-input").fill("Explain");
    await win.page.locator(".composer-input").press("Enter");
    await waitUntil(() => app!.store.messages.some((m) => m.role === "assistant"), "the answer stored");
    await waitUntil(() => app!.callsOf("get_chat_messages").length > 0, "the re-read asked for");
    const stored = app.store.messages.find((m) => m.role === "assistant")!;
    const body = win.page.locator(".chat-message-assistant-body").last();
    await body.locator("strong").waitFor();
    const screenId = (await body.getAttribute("data-message-id"))!;
    await select(win, screenId, "key");
    await expect.poll(() => highlighted(win), { timeout: 30_000 }).toBe("key");
    await toolbarInput(win).fill("make it stronger");
    release();
    await app.settle();
    expect(await body.getAttribute("data-message-id")).toBe(screenId);
    app.handle("ask_ai_stream", app.streamReply("**vital**", { chunks: 3, delayMs: 30 }));
    await toolbarInput(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "update_chat_message");
    const expected = "The **vital** idea is simple.\n\nA second paragraph with the key word again.";
    expect(app.callsOf("update_chat_message")[0].args).toEqual({ messageId: stored.id, content: expected });
    expect(stored.content).toBe(expected);
    expect(win.errors).toEqual([]);
  });

  it("maps a phrase that occurs twice to the selected occurrence", async () => {
    const win = await openChat([{ id: "a1", role: "assistant", content: ANSWER }]);
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await select(win, "a1", "key", 1);
    app!.handle("ask_ai_stream", app!.streamReply("main"));
    await toolbarInput(win).fill("rephrase");
    await toolbarInput(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "update_chat_message");
    expect(app!.callsOf("update_chat_message")[0].args.content).toBe(
      "The **key** idea is simple.\n\nA second paragraph with the main word again.",
    );
  });

  it("puts the source back when the stream fails, and stores nothing", async () => {
    const win = await openChat([{ id: "a1", role: "assistant", content: ANSWER }]);
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await select(win, "a1", "idea is simple");
    app!.handle("ask_ai_stream", app!.streamError("Rate limited", "half"));
    await toolbarInput(win).fill("shorten");
    await toolbarInput(win).press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    await expect
      .poll(() => win.page.locator('.chat-message-assistant-body[data-message-id="a1"]').textContent())
      .toContain("idea is simple");
    await app!.settle();
    expect(app!.callsOf("update_chat_message")).toHaveLength(0);
    expect(await win.page.locator(".ai-sel-toolbar").count()).toBe(0);
  });
});

describe("writing at a preview card's caret", () => {
  it("inserts at the mapped place and keeps the card's table", async () => {
    const win = await openChat([
      {
        id: "p1",
        role: "note_preview",
        content: TABLE_PREVIEW,
        screenshot: JSON.stringify({ previewTitle: "Table", previewTags: [], screenshot: null }),
      },
    ]);
    const card = win.page.locator('.note-preview-content[data-message-id="p1"] [contenteditable]');
    await card.locator("table").waitFor();
    // The caret right after "First line.".
    await card.evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const t = n as Text;
        const at = t.data.indexOf("First line.");
        if (at < 0) continue;
        (el as HTMLElement).focus();
        const r = document.createRange();
        r.setStart(t, at + "First line.".length);
        r.collapse(true);
        const s = window.getSelection()!;
        s.removeAllRanges();
        s.addRange(r);
        return;
      }
    });
    await win.page.keyboard.press("Control+Enter");
    await toolbarInput(win).waitFor();
    app!.handle("ask_ai_stream", app!.streamReply(" Added here.", { chunks: 2 }));
    await toolbarInput(win).fill("add a sentence");
    await toolbarInput(win).press("Enter");
    await waitUntil(() => app!.callsOf("update_chat_message").length === 1, "update_chat_message");
    expect(app!.callsOf("update_chat_message")[0].args.content).toBe(
      "First line. Added here.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast line.",
    );
    const req = streamCalls(app!)[0].args;
    expect(String(req.systemPrompt).startsWith("You are a precise text writer.")).toBe(true);
    expect(String(req.question)).toContain("...First line.[INSERTION POINT]\n\n| a | b |");
  });

  it("does nothing for the shortcut with a selection instead of a caret", async () => {
    const win = await openChat([
      { id: "p1", role: "note_preview", content: "Some preview text.", screenshot: JSON.stringify({ previewTitle: "T" }) },
    ]);
    const card = win.page.locator('.note-preview-content[data-message-id="p1"] [contenteditable]');
    await card.waitFor();
    await card.evaluate((el) => {
      (el as HTMLElement).focus();
      const r = document.createRange();
      r.selectNodeContents(el);
      const s = window.getSelection()!;
      s.removeAllRanges();
      s.addRange(r);
    });
    await win.page.keyboard.press("Control+Enter");
    await app!.settle();
    expect(await win.page.locator(".ai-sel-toolbar").count()).toBe(0);
  });
});

describe("questions and copying", () => {
  it("answers in the panel; Dismiss drops the question's stream", async () => {
    const win = await openChat([{ id: "a1", role: "assistant", content: ANSWER }]);
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await select(win, "a1", "idea is simple");
    let finish: () => void = () => {};
    const gate = new Promise<void>((r) => (finish = r));
    const slow: Handler = async (args) => {
      const id = String(args.streamId);
      await app!.emit("ai-stream-start", { stream_id: id });
      await app!.emit("ai-stream-chunk", { stream_id: id, text: "It means " });
      await gate;
      await app!.emit("ai-stream-chunk", { stream_id: id, text: "something late." });
      await app!.emit("ai-stream-end", { stream_id: id, full_text: "It means something late." });
      return null;
    };
    app!.handle("ask_ai_stream", slow);
    await toolbarInput(win).fill("what does this mean?");
    await toolbarInput(win).press("Enter");
    await win.page.locator(".ai-sel-answer").getByText("It means").waitFor();
    expect(streamCalls(app!)[0].args.question).toBe(
      'The user has selected this text from an AI chat response:\n\n"idea is simple"\n\nTheir question: what does this mean?',
    );
    await win.page.locator(".ai-sel-answer-btn", { hasText: "Dismiss" }).click();
    await win.page.locator(".ai-sel-answer").waitFor({ state: "detached" });
    expect(app!.calls.filter((c) => c.name === "event.unlisten").length).toBeGreaterThan(0);
    // A new selection opens the toolbar; the old question's end must not take it over.
    await select(win, "a1", "second paragraph");
    await toolbarInput(win).waitFor();
    finish();
    await app!.settle();
    expect(await win.page.locator(".ai-sel-answer").count()).toBe(0);
    expect(await win.page.getByText("something late").count()).toBe(0);
    expect(await toolbarInput(win).count()).toBe(1);
  });

  it("copies the highlighted selection as text and HTML", async () => {
    const win = await openChat([{ id: "a1", role: "assistant", content: ANSWER }]);
    await win.page.locator(".chat-message-assistant-body strong").waitFor();
    await win.page.evaluate(() => {
      (window as unknown as { __copied: Array<[string, string]> }).__copied = [];
      window.addEventListener("copy", (e) => {
        (window as unknown as { __copied: Array<[string, string]> }).__copied.push([
          e.clipboardData?.getData("text/plain") ?? "",
          e.clipboardData?.getData("text/html") ?? "",
        ]);
      });
    });
    await select(win, "a1", "key idea");
    await expect.poll(() => highlighted(win)).not.toBe("");
    await win.page.locator("body").evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await win.page.keyboard.press("Control+c");
    const copied = await win.page.evaluate(() => (window as unknown as { __copied: Array<[string, string]> }).__copied);
    expect(copied).toHaveLength(1);
    expect(copied[0][0]).toBe("key idea");
    expect(copied[0][1]).toContain("<strong>key</strong>");
  });

  it("copies and asks about a selection across formulas with each formula's source", async () => {
    const content = "Area $x^2$ grows.\n\n$$\n\\frac{a}{b}\n$$\n\nDone.";
    const win = await openChat([{ id: "a1", role: "assistant", content }]);
    await win.page.locator(".chat-message-assistant-body .katex-display").waitFor();
    await win.page.evaluate(() => {
      const w = window as unknown as { __copied: Array<[string, string]> };
      w.__copied = [];
      window.addEventListener("copy", (e) => w.__copied.push([e.clipboardData?.getData("text/plain") ?? "", e.clipboardData?.getData("text/html") ?? ""]));
      const ps = document.querySelectorAll(".chat-message-assistant-body p");
      const last = ps[ps.length - 1].lastChild as Text;
      const r = document.createRange();
      r.setStart(ps[0].firstChild!, 0);
      r.setEnd(last, last.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    await expect.poll(() => highlighted(win)).not.toBe("");
    await win.page.locator("body").evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await win.page.keyboard.press("Control+c");
    const copied = await win.page.evaluate(() => (window as unknown as { __copied: Array<[string, string]> }).__copied);
    const text = "Area $x^2$ grows.\n\n$$\\frac{a}{b}$$\n\nDone.";
    expect(copied.map(([t]) => t)).toEqual([text]);
    expect(copied[0][1]).toContain("$x^2$");
    expect(copied[0][1]).toContain("$$\\frac{a}{b}$$");
    expect(copied[0][1]).not.toMatch(/katex|<math/);

    app!.handle("ask_ai_stream", app!.streamReply("A fraction.", { chunks: 1 }));
    await toolbarInput(win).fill("what is this?");
    await toolbarInput(win).press("Enter");
    await win.page.locator(".ai-sel-answer").getByText("A fraction.").waitFor();
    expect(streamCalls(app!).map((c) => c.args.question)).toEqual([
      `The user has selected this text from an AI chat response:\n\n"${text}"\n\nTheir question: what is this?`,
    ]);
  });
});
