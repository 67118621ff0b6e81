import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeShell, removeShell } from "../native/fakeShell.test-util";
import { localListenerCount } from "../native/bridge";
import { startAnswerStream, type AnswerStreamRequest } from "./answerStream";

const REQUEST: AnswerStreamRequest = {
  provider: "claude",
  apiKey: "k",
  imagesB64: [],
  question: "What is this?",
  history: [],
  model: null,
  systemPrompt: null,
};

const EVENTS = ["ai-stream-chunk", "ai-stream-end", "ai-stream-error"];

afterEach(() => removeShell());

function handlers() {
  return { onChunk: vi.fn(), onEnd: vi.fn(), onError: vi.fn(), onRejected: vi.fn() };
}

// A shell whose `ask_ai_stream` stays open until the test settles it.
function shellWithPendingAsk() {
  let settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
  const shell = installFakeShell("main", (m) => {
    if (m.kind === "invoke" && m.cmd === "ask_ai_stream") {
      return new Promise((resolve, reject) => (settle = { resolve, reject }));
    }
    return "null";
  });
  return { shell, settle: () => settle! };
}

describe("startAnswerStream", () => {
  it("subscribes to the three events, in order, before asking", async () => {
    const { shell } = shellWithPendingAsk();
    const s = startAnswerStream(REQUEST, handlers());
    await flush();
    const names = shell.posted.map((m) => (m.kind === "op" ? `${m.op}:${(m.args as { event: string }).event}` : `invoke:${m.cmd}`));
    expect(names).toEqual([...EVENTS.map((e) => `event.listen:${e}`), "invoke:ask_ai_stream"]);
    const ask = shell.posted[3] as { args: Record<string, unknown> };
    expect(ask.args).toEqual({ streamId: s.streamId, ...REQUEST });
    expect(s.streamId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("passes on only its own stream's events and lets go at the end", async () => {
    const { shell, settle } = shellWithPendingAsk();
    const h = handlers();
    const s = startAnswerStream(REQUEST, h);
    await flush();
    shell.deliver("ai-stream-chunk", { stream_id: "other", text: "nope" });
    shell.deliver("ai-stream-chunk", { stream_id: s.streamId, text: "Hel" });
    shell.deliver("ai-stream-chunk", { stream_id: s.streamId, text: "lo" });
    shell.deliver("ai-stream-end", { stream_id: "other", full_text: "nope" });
    shell.deliver("ai-stream-end", { stream_id: s.streamId, full_text: "Hello" });
    shell.deliver("ai-stream-chunk", { stream_id: s.streamId, text: "late" });
    settle().resolve("null");
    await s.done;
    expect(h.onChunk.mock.calls).toEqual([["Hel"], ["lo"]]);
    expect(h.onEnd.mock.calls).toEqual([["Hello"]]);
    expect(h.onError).not.toHaveBeenCalled();
    expect(h.onRejected).not.toHaveBeenCalled();
    for (const e of EVENTS) expect(localListenerCount(e)).toBe(0);
  });

  it("reports a stream error and then the rejection, and lets go", async () => {
    const { shell, settle } = shellWithPendingAsk();
    const h = handlers();
    const s = startAnswerStream(REQUEST, h);
    await flush();
    shell.deliver("ai-stream-error", { stream_id: s.streamId, error: "HTTP 401" });
    settle().reject("HTTP 401");
    await s.done;
    expect(h.onError.mock.calls).toEqual([["HTTP 401"]]);
    expect(h.onRejected.mock.calls).toEqual([["HTTP 401"]]);
    for (const e of EVENTS) expect(localListenerCount(e)).toBe(0);
  });

  it("a failed subscription never asks and reports the failure", async () => {
    const shell = installFakeShell("main", (m) => {
      if (m.kind === "op" && (m.args as { event: string }).event === "ai-stream-end") throw "denied";
      return "null";
    });
    const h = handlers();
    const s = startAnswerStream(REQUEST, h);
    await s.done;
    expect(h.onRejected.mock.calls).toEqual([["denied"]]);
    expect(shell.posted.some((m) => m.kind === "invoke")).toBe(false);
    for (const e of EVENTS) expect(localListenerCount(e)).toBe(0);
  });

  it("released early, drops what it subscribed and never asks", async () => {
    const shell = installFakeShell("main");
    const s = startAnswerStream(REQUEST, handlers());
    s.release();
    await s.done;
    expect(shell.posted.some((m) => m.kind === "invoke")).toBe(false);
    for (const e of EVENTS) expect(localListenerCount(e)).toBe(0);
  });
});
