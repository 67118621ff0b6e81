// @vitest-environment jsdom
// The conversation pane's state against a stand-in shell that answers at once:
// the store's "reload-chat-messages" for the pane's own stored answer can come
// before the page has drawn the end of that answer; the stored rows (with the
// ids the store gave them) must still replace the pane's temporary answer, or
// a later rewrite of that answer is stored under an id the store never had.
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { installFakeShell, removeShell, type FakeShell } from "../../native/fakeShell.test-util";
import { useConversation } from "./useConversation";
import type { ChatMessage } from "../../components/records";

type Conversation = ReturnType<typeof useConversation>;

type Row = ChatMessage;

let shell: FakeShell;
let host: HTMLDivElement;
let root: Root;
let rows: Row[];
let streamId = "";
let reads = 0;
let latest: Conversation | null = null;

function Probe() {
  latest = useConversation({
    sessions: [{ id: "s1", title: "Cells", created_at: 1, updated_at: 2 }],
    selectedSessionId: "s1",
    reloadSessions: () => {},
    provider: "claude",
    apiKey: "sk-ant-test",
    geminiModel: "",
    openrouterModel: "",
    onContinueChat: () => {},
  });
  return null;
}

async function until(what: () => boolean, label: string) {
  const deadline = Date.now() + 10_000;
  while (!what()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${label}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

beforeEach(() => {
  rows = [
    { id: "m1", session_id: "s1", role: "user", content: "What is a cell?", screenshot: null, created_at: 1, saved_note_id: null },
    { id: "m2", session_id: "s1", role: "assistant", content: "The unit of life.", screenshot: null, created_at: 2, saved_note_id: null },
  ];
  reads = 0;
  streamId = "";
  shell = installFakeShell("notebook", (m) => {
    if (m.kind !== "invoke") return "null";
    const args = m.args as Record<string, unknown>;
    if (m.cmd === "get_chat_messages") {
      reads++;
      return JSON.stringify(rows);
    }
    if (m.cmd === "add_chat_message") {
      const row: Row = {
        id: args.role === "user" ? "stored-question" : "stored-answer",
        session_id: "s1",
        role: String(args.role),
        content: String(args.content),
        screenshot: (args.screenshot as string | null) ?? null,
        created_at: rows.length + 1,
        saved_note_id: null,
      };
      rows.push(row);
      // The store tells every window as soon as it has written.
      if (args.role === "assistant") shell.deliver("reload-chat-messages", "s1");
      return JSON.stringify(row);
    }
    if (m.cmd === "ask_ai_stream") {
      streamId = String(args.streamId);
      return new Promise(() => {});
    }
    return "null";
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeShell();
  latest = null;
});

it("the pane's own answer is replaced by its stored row when the store reports it before the pane drew the end", async () => {
  act(() => root.render(createElement(Probe)));
  await until(() => latest!.messages.length === 2, "the stored messages");
  act(() => latest!.setInput("How do they grow?"));
  act(() => void latest!.sendConversationMessage());
  await until(() => streamId !== "", "the answer's request");
  act(() => {
    shell.deliver("ai-stream-chunk", { stream_id: streamId, text: "By division." });
    shell.deliver("ai-stream-end", { stream_id: streamId, full_text: "By division." });
  });
  await until(() => rows.some((r) => r.id === "stored-answer"), "the answer stored");
  await until(() => reads === 2, "the stored rows read again");
  await until(() => latest!.messages.some((m) => m.id === "stored-answer"), "the stored answer shown");
  expect(latest!.messages.map((m) => [m.id, m.content])).toEqual([
    ["m1", "What is a cell?"],
    ["m2", "The unit of life."],
    ["stored-question", "How do they grow?"],
    ["stored-answer", "By division."],
  ]);
  expect(latest!.sending).toBe(false);
});
