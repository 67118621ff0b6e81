import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeShell, type FakeShell } from "../../native/fakeShell.test-util";
import { PopupConversation, type ConversationHost } from "./conversation";
import type { ChatViewMessage } from "../../components/chatTypes";
import type { ProviderKeys } from "./messages";

afterEach(() => {
  vi.useRealTimers();
  removeShell();
});

const KEYS: ProviderKeys = { provider: "claude", claudeKey: "ck", geminiKey: "", openrouterKey: "", geminiModel: "g", openrouterModel: "o" };

interface State {
  messages: ChatViewMessage[];
  sessionId: string | null;
  answering: boolean;
  errorText: string;
  view: string;
  toasts: string[];
  settings: ProviderKeys;
}

function makeHost(state: State): ConversationHost {
  return {
    messages: () => state.messages,
    updateMessages: (u) => (state.messages = u(state.messages)),
    sessionId: () => state.sessionId,
    setSessionId: (id) => (state.sessionId = id),
    showChat: () => (state.view = "chat"),
    setAnswering: (a) => (state.answering = a),
    setErrorText: (t) => (state.errorText = t),
    settings: () => state.settings,
    showToast: (t) => state.toasts.push(t),
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

// A shell that answers commands from `handlers` and records every call.
function shell(handlers: Record<string, Handler> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  let sessions = 0;
  const defaults: Record<string, Handler> = {
    create_chat_session: () => ({ id: `s${++sessions}` }),
    add_chat_message: () => null,
    ask_ai_stream: () => null,
    show_notebook_cmd: () => null,
  };
  const fake: FakeShell = installFakeShell("main", async (m) => {
    if (m.kind !== "invoke") return "null";
    const args = m.args as Record<string, unknown>;
    calls.push({ cmd: m.cmd as string, args });
    const h = handlers[m.cmd as string] ?? defaults[m.cmd as string];
    const result = await h?.(args);
    return JSON.stringify(result ?? null);
  });
  return { fake, calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

const settle = async (ms = 0) => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  if (ms) await new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// Waits for a condition the code under test reaches on its own timers.
async function until(cond: () => boolean, limitMs = 10000): Promise<void> {
  const end = Date.now() + limitMs;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition not reached");
    await settle(10);
  }
}

const initial = (over: Partial<State> = {}): State => ({
  messages: [], sessionId: null, answering: false, errorText: "", view: "asking", toasts: [], settings: KEYS, ...over,
});

// `ask_ai_stream` that streams `chunks` and ends, or fails with `fail`.
function streaming(fake: () => FakeShell, chunks: string[], opts: { fail?: string; hold?: Promise<void> } = {}): Handler {
  return async (args) => {
    const id = args.streamId as string;
    await opts.hold;
    for (const text of chunks) fake().deliver("ai-stream-chunk", { stream_id: id, text });
    if (opts.fail) {
      fake().deliver("ai-stream-error", { stream_id: id, error: opts.fail });
      throw opts.fail;
    }
    fake().deliver("ai-stream-end", { stream_id: id, full_text: chunks.join("") });
    return null;
  };
}

describe("PopupConversation", () => {
  it("keeps a question without a key in the composer, with its images", async () => {
    const s = shell();
    const state = initial({ settings: { ...KEYS, provider: "gemini" } });
    const conv = new PopupConversation(makeHost(state));
    const clear = vi.fn();
    conv.submitQuestion("  hello  ", [{ imageB64: "IMG" }], clear);
    await settle();
    expect(clear).not.toHaveBeenCalled();
    expect(state.toasts).toEqual(["API Key missing for Gemini. Opening Settings..."]);
    expect(s.of("show_notebook_cmd")).toEqual([{ route: "preferences" }]);
    expect(state.messages).toEqual([]);
    expect(s.calls.some((c) => c.cmd === "ask_ai_stream")).toBe(false);
  });

  it("stores the turn, streams the answer, types it and stores it", async () => {
    let fake: FakeShell;
    const s = shell({ ask_ai_stream: streaming(() => fake, ["Hel", "lo ", "there"]) });
    fake = s.fake;
    const state = initial();
    const conv = new PopupConversation(makeHost(state));
    const clear = vi.fn();
    conv.submitQuestion("", [{ imageB64: "A" }, { imageB64: "B" }], clear);
    expect(clear).toHaveBeenCalled();
    await until(() => s.of("add_chat_message").length === 2);
    expect(s.of("create_chat_session")).toEqual([{ title: "Screenshot" }]);
    expect(s.of("add_chat_message")).toEqual([
      { sessionId: "s1", role: "user", content: "", screenshot: '["A","B"]' },
      { sessionId: "s1", role: "assistant", content: "Hello there", screenshot: null },
    ]);
    const ask = s.of("ask_ai_stream")[0];
    expect(ask).toMatchObject({ provider: "claude", apiKey: "ck", imagesB64: ["A", "B"], question: "Compare these two screenshots.", history: [], model: null, systemPrompt: null });
    expect(state.messages.map((m) => [m.role, m.content])).toEqual([["user", ""], ["assistant", "Hello there"]]);
    expect(state.messages[0].screenshots).toEqual(["A", "B"]);
    expect(state).toMatchObject({ answering: false, errorText: "", view: "chat", sessionId: "s1" });
  });

  it("ends with the error line and without the partial answer when the stream fails", async () => {
    let fake: FakeShell;
    const s = shell({ ask_ai_stream: streaming(() => fake, ["partial"], { fail: "HTTP 500: boom" }) });
    fake = s.fake;
    const state = initial();
    await new PopupConversation(makeHost(state)).sendQuestion("why?", []);

    await settle(50);
    expect(state.messages.map((m) => m.role)).toEqual(["user"]);
    expect(state).toMatchObject({ answering: false, errorText: "HTTP 500: boom" });
    expect(s.of("add_chat_message").map((a) => a.role)).toEqual(["user"]);
  });

  it("routes note questions to the notes, without history or images", async () => {
    const s = shell({ query_notes_kb: () => 'From notes.\n{"__sources__": ["n1"]}' });
    const state = initial({ sessionId: "old", messages: [{ id: "x", role: "user", content: "earlier" }] });
    await new PopupConversation(makeHost(state)).sendQuestion("What do My Notes say?", [{ imageB64: "I" }]);
    await settle();
    expect(s.of("query_notes_kb")).toEqual([{ provider: "claude", apiKey: "ck", question: "What do My Notes say?" }]);
    expect(s.of("ask_ai_stream")).toEqual([]);
    expect(state.messages.at(-1)).toMatchObject({ role: "assistant", content: 'From notes.\n{"__sources__": ["n1"]}' });
    expect(s.of("add_chat_message").at(-1)).toEqual({ sessionId: "old", role: "assistant", content: 'From notes.\n{"__sources__": ["n1"]}', screenshot: null });
    expect(state.answering).toBe(false);
  });

  it("still answers when the session cannot be created, stores nothing, and tries again next time", async () => {
    let fake: FakeShell;
    let fail = true;
    const s = shell({
      create_chat_session: () => {
        if (fail) throw "disk full";
        return { id: "s9" };
      },
      ask_ai_stream: (a) => streaming(() => fake, ["ok"])(a),
    });
    fake = s.fake;
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const state = initial();
    const conv = new PopupConversation(makeHost(state));
    await conv.sendQuestion("one", []);
    await until(() => !state.answering);
    expect(state.messages.map((m) => m.content)).toEqual(["one", "ok"]);
    expect(s.of("add_chat_message")).toEqual([]);
    expect(log).toHaveBeenCalledWith("Session persistence failed:", "disk full");
    fail = false;
    await conv.sendQuestion("two", []);
    await until(() => !state.answering);
    expect(state.sessionId).toBe("s9");
    log.mockRestore();
  });

  it("keeps a running answer to its own chat when another chat is opened", async () => {
    let fake: FakeShell;
    let release!: () => void;
    const hold = new Promise<void>((r) => (release = r));
    const s = shell({ ask_ai_stream: streaming(() => fake, ["old answer"], { hold }) });
    fake = s.fake;
    const state = initial();
    const conv = new PopupConversation(makeHost(state));
    const done = conv.sendQuestion("first", []);
    await settle();
    expect(state.answering).toBe(true);
    // The popup opens another chat.
    conv.leave();
    state.sessionId = "other";
    state.messages = [{ id: "o1", role: "user", content: "other chat" }];
    expect(state.answering).toBe(false);
    release();
    await done;
    await until(() => s.of("add_chat_message").length === 2);
    expect(state.messages).toEqual([{ id: "o1", role: "user", content: "other chat" }]);
    expect(state.answering).toBe(false);
    expect(state.sessionId).toBe("other");
    expect(s.of("add_chat_message").at(-1)).toEqual({ sessionId: "s1", role: "assistant", content: "old answer", screenshot: null });
  });

  it("reloads the open chat on its reload event, and drops a result that a new question made stale", async () => {
    let rowsResolve!: (rows: unknown) => void;
    const s = shell({ get_chat_messages: () => new Promise((r) => (rowsResolve = r)) });
    const state = initial({ sessionId: "s1", messages: [{ id: "a", role: "user", content: "x" }] });
    const conv = new PopupConversation(makeHost(state));
    const drop = conv.followStore();
    await settle();
    s.fake.deliver("reload-chat-messages", "someone-else");
    expect(s.of("get_chat_messages")).toEqual([]);
    s.fake.deliver("reload-chat-messages", "s1");
    await settle();
    expect(s.of("get_chat_messages")).toEqual([{ sessionId: "s1" }]);
    rowsResolve([{ id: "db1", role: "user", content: "x", screenshot: null, session_id: "s1", created_at: 1 }]);
    await settle();
    expect(state.messages).toEqual([{ id: "db1", role: "user", content: "x" }]);

    s.fake.deliver("reload-chat-messages", "s1");
    await settle();
    void conv.sendQuestion("new question", []);
    await settle();
    rowsResolve([]);
    await settle();
    expect(state.messages.some((m) => m.content === "new question")).toBe(true);
    drop();
  });

  it.each([
    ["another session is opened", "s2"],
    ["the same session is opened again", "s1"],
  ])("drops a reload result when %s meanwhile", async (_name, reopened) => {
    let rowsResolve!: (rows: unknown) => void;
    const s = shell({ get_chat_messages: () => new Promise((r) => (rowsResolve = r)) });
    const state = initial({ sessionId: "s1", messages: [{ id: "a", role: "user", content: "x" }] });
    const conv = new PopupConversation(makeHost(state));
    const drop = conv.followStore();
    await settle();
    s.fake.deliver("reload-chat-messages", "s1");
    await settle();
    expect(s.of("get_chat_messages")).toEqual([{ sessionId: "s1" }]);
    // The user opens a session from the past-chats panel meanwhile.
    conv.leave();
    const opened: ChatViewMessage[] = [{ id: "o1", role: "user", content: "opened chat" }];
    state.sessionId = reopened;
    state.messages = opened;
    rowsResolve([{ id: "db1", role: "user", content: "stale", screenshot: null, session_id: "s1", created_at: 1 }]);
    await settle();
    expect(state.messages).toBe(opened);
    drop();
  });

  it("at the 4-second cap shows and stores the whole answer at once, and keeps it", async () => {
    vi.useFakeTimers();
    let fake: FakeShell;
    // More than the typewriter types in 4 s (a thousand characters a second).
    const long = "z".repeat(6000);
    const s = shell({ ask_ai_stream: streaming(() => fake, [long]) });
    fake = s.fake;
    const state = initial();
    void new PopupConversation(makeHost(state)).sendQuestion("q", []);
    await vi.advanceTimersByTimeAsync(100);
    const typed = state.messages[1].content.length;
    expect(typed).toBeGreaterThan(0);
    expect(typed).toBeLessThan(long.length);
    // Around the cap, a millisecond at a time: once the whole answer shows,
    // no typed prefix (one waiting for its frame) replaces it.
    await vi.advanceTimersByTimeAsync(3850);
    const shown: number[] = [];
    for (let ms = 0; ms < 150; ms++) {
      await vi.advanceTimersByTimeAsync(1);
      shown.push(state.messages[1].content.length);
    }
    const whole = shown.indexOf(long.length);
    expect(whole).toBeGreaterThan(0);
    expect(shown.slice(whole).filter((n) => n !== long.length)).toEqual([]);
    expect(state.messages[1].content).toBe(long);
    expect(s.of("add_chat_message").at(-1)).toMatchObject({ role: "assistant", content: long });
    await vi.advanceTimersByTimeAsync(5000);
    expect(state.messages[1].content).toBe(long);
    expect(state.answering).toBe(false);
  });
});
