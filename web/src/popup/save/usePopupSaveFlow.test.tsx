// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePopupState, type PopupStore } from "../usePopupState";
import { usePopupSaveFlow, type PopupSaveFlow } from "./usePopupSaveFlow";

// The bridge answers at once: a whole request can end before React renders
// what its first reply changed, as on a busy page.
const replies: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("../../native", () => ({
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    const reply = replies[cmd];
    if (!reply) throw `no reply for ${cmd}`;
    return reply(args);
  },
}));

let host: HTMLDivElement;
let root: Root;
let popup: PopupStore;
let save: PopupSaveFlow;

function Probe() {
  popup = usePopupState();
  save = usePopupSaveFlow(popup);
  return null;
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  for (const k of Object.keys(replies)) delete replies[k];
  Object.assign(replies, {
    get_subjects: () => [],
    create_chat_session: () => ({ id: "s-new" }),
    add_chat_message: (a: Record<string, unknown>) => ({ id: `row-${String(a.role)}` }),
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(createElement(Probe)));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the first save request of a new chat", () => {
  it.each([
    ["a preview card", { action: "preview", title: "Waves", content: "c" }, "note_preview"],
    ["the assistant's question", { action: "ask", question: "Which part?", options: ["All"] }, "action"],
  ])("shows %s although the session it created is not rendered yet", async (_what, intent, role) => {
    replies.analyze_save_intent = () => intent;
    // Outside act: React renders the new session only after the request ended.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    await save.flow.submit("save this", []);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    // React renders what was set outside act in a task of its own, which a
    // busy machine may run late.
    await vi.waitFor(
      async () => {
        await act(async () => {});
        expect(popup.sessionId).toBe("s-new");
      },
      { timeout: 15000, interval: 20 },
    );
    expect(popup.messages.map((m) => m.role)).toEqual(["user", role]);
  });
});
