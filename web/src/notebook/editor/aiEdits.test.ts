// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeShell, type FakeShell } from "../../native/fakeShell.test-util";
import { streamRequest } from "../../selection/aiSettings";
import { placeFinalAnswer, runNoteWrite } from "./aiEdits";
import type { EditorApi } from "./editorApi";

const AI = { provider: "openrouter", apiKey: "k", openrouterModel: "m/or", geminiModel: "g" };

// An editor that holds one note at a time, recording what the tools do to it.
function fakeEditor(noteId: string) {
  const editor = document.createElement("div");
  document.body.replaceChildren(editor);
  let held = noteId;
  let owner: symbol | null = null;
  const log = { stored: [] as Array<[string, string, string]>, toasts: [] as Array<[string, string | null, string]>, restored: [] as string[] };
  const api: EditorApi = {
    editor: () => editor,
    heldNote: () => ({ id: held, title: `title of ${held}` }),
    isBusy: () => owner !== null,
    beginBusy: () => (owner = Symbol("t")),
    endBusy: (t) => {
      if (owner === t) owner = null;
    },
    ownsBusy: (t) => owner === t,
    saveSoon: () => {},
    flushChanges: () => {},
    storeAfterAi: async (id, title) => {
      if (held === id) log.stored.push([id, title, editor.innerHTML]);
    },
    restoreSnapshot: (id, html) => {
      if (held !== id) return false;
      editor.innerHTML = html;
      log.restored.push(id);
      return true;
    },
    showToast: (m, u, id) => log.toasts.push([m, u, id]),
    ai: () => AI,
    registerClear: () => {},
    renderWidgets: () => {},
  };
  // Another note selected: the editor holds it and the busy flag is cleared.
  const switchTo = (id: string) => {
    held = id;
    owner = null;
    editor.innerHTML = "<p>other note</p>";
  };
  return { editor, api, log, switchTo };
}

let shell: FakeShell;
let streamId = "";
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  shell = installFakeShell("notebook", (m) => {
    if (m.kind === "invoke" && m.cmd === "ask_ai_stream") {
      streamId = (m.args as { streamId: string }).streamId;
      return new Promise(() => {});
    }
    return "null";
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeShell();
});

async function startEdit(f: ReturnType<typeof fakeEditor>) {
  f.editor.innerHTML = '<p>before <span id="ai-edit-marker" class="ai-edit-streaming"></span> after</p>';
  const marker = f.editor.querySelector<HTMLElement>("#ai-edit-marker")!;
  const token = f.api.beginBusy();
  const snapshot = "<p>before OLD after</p>";
  const finished = vi.fn();
  runNoteWrite({
    api: f.api,
    token,
    noteId: "A",
    title: "title of A",
    snapshot,
    mode: "edit",
    request: streamRequest(AI, [], "q", "p"),
    markerReady: Promise.resolve(marker),
    texts: { saveFailed: "Failed to save edited note:", done: "✓ Text updated", failed: "✗ Edit failed: " },
    onFinished: finished,
  });
  await vi.advanceTimersByTimeAsync(0);
  return { marker, finished, snapshot };
}

const send = (name: string, payload: Record<string, unknown>) => shell.deliver(name, { stream_id: streamId, ...payload });

describe("an edit typed into the note", () => {
  it("types chunks into the marker, then places and stores the answer on its note", async () => {
    const f = fakeEditor("A");
    const { marker, finished, snapshot } = await startEdit(f);
    send("ai-stream-chunk", { text: "NEW" });
    send("ai-stream-chunk", { text: "ER" });
    await vi.advanceTimersByTimeAsync(22 * 2);
    expect(marker.textContent).toBe("NEW");
    expect(marker.childNodes.length).toBe(1);
    send("ai-stream-end", { full_text: "NEWER" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.editor.innerHTML).toBe('<p>before <span class="ai-edit-complete">NEWER</span> after</p>');
    expect(f.log.stored).toEqual([["A", "title of A", f.editor.innerHTML]]);
    expect(f.log.toasts).toEqual([["✓ Text updated", snapshot, "A"]]);
    expect(finished).toHaveBeenCalledOnce();
    expect(f.api.isBusy()).toBe(false);
    await vi.advanceTimersByTimeAsync(1500);
    expect(f.editor.innerHTML).toBe("<p>before <span>NEWER</span> after</p>");
  });

  it("places and stores nothing after a switch to another note", async () => {
    const f = fakeEditor("A");
    const { finished } = await startEdit(f);
    send("ai-stream-chunk", { text: "NEW" });
    f.switchTo("B");
    const newer = f.api.beginBusy();
    send("ai-stream-end", { full_text: "NEW" });
    await vi.advanceTimersByTimeAsync(4000);
    expect(f.editor.innerHTML).toBe("<p>other note</p>");
    expect(f.log.stored).toEqual([]);
    expect(f.log.toasts).toEqual([]);
    expect(finished).not.toHaveBeenCalled();
    expect(f.api.ownsBusy(newer)).toBe(true);
  });

  it("restores the snapshot on an error while the note is still there, without Undo", async () => {
    const f = fakeEditor("A");
    const { snapshot } = await startEdit(f);
    send("ai-stream-error", { error: "x".repeat(100) });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.editor.innerHTML).toBe(snapshot);
    expect(f.log.toasts).toEqual([[`✗ Edit failed: ${"x".repeat(80)}`, null, "A"]]);
    expect(f.api.isBusy()).toBe(false);
  });

  it("an error after a switch leaves the other note alone", async () => {
    const f = fakeEditor("A");
    await startEdit(f);
    f.switchTo("B");
    send("ai-stream-error", { error: "boom" });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.editor.innerHTML).toBe("<p>other note</p>");
    expect(f.log.restored).toEqual([]);
    expect(f.log.toasts).toEqual([]);
  });
});

describe("an edit that throws at its end", () => {
  it.each([
    ["placing", (f: ReturnType<typeof fakeEditor>) => (f.api.editor = () => { throw new Error("editor gone"); }), ["A"], "✗ Edit failed: editor gone"],
    ["storing", (f: ReturnType<typeof fakeEditor>) => (f.api.storeAfterAi = async () => { throw new Error("disk gone"); }), [], "✓ Text updated"],
  ])("a throw while %s still ends the run and frees the editor", async (_n, breakIt, restored, toast) => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const f = fakeEditor("A");
    const { finished } = await startEdit(f);
    breakIt(f);
    send("ai-stream-end", { full_text: "NEW" });
    await vi.advanceTimersByTimeAsync(4000);
    expect(f.api.isBusy()).toBe(false);
    expect(finished).toHaveBeenCalledOnce();
    expect(f.log.restored).toEqual(restored);
    expect(f.log.toasts.map((t) => t[0])).toEqual([toast]);
    quiet.mockRestore();
  });
});

describe("placeFinalAnswer", () => {
  it.each([
    ["an edit", "plain words", "edit"],
    ["an insertion", "| plain words |\n|---|\n| 1 |", "custom"],
  ])("the glow of %s ends after 1.5 s", async (_n, answer, mode) => {
    const editor = document.createElement("div");
    document.body.replaceChildren(editor);
    editor.innerHTML = '<p>a <span class="ai-edit-streaming">typed</span></p>';
    placeFinalAnswer(editor, editor.querySelector(".ai-edit-streaming") as HTMLElement, answer, mode as "edit");
    expect(editor.querySelectorAll(".ai-edit-complete")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(editor.querySelector(".ai-edit-complete, [class='']")).toBeNull();
    expect(editor.textContent).toContain("plain words");
  });

  it.each([
    ["a list stays a list", "- one\n- two", "edit", "<ul><li>one</li><li>two</li></ul>"],
    ["a title without heading becomes an h3", "Plain Words", "title", "<h3>Plain Words</h3>"],
    ["a heading line stays that heading", "## A Heading", "title", "<h2>A Heading</h2>"],
  ])("%s", (_n, answer, mode, html) => {
    const editor = document.createElement("div");
    document.body.replaceChildren(editor);
    editor.innerHTML = '<span id="ai-insert-marker" class="ai-edit-streaming">typed</span>';
    const ok = placeFinalAnswer(editor, editor.firstElementChild as HTMLElement, answer, mode as "edit");
    expect(ok).toBe(true);
    expect(editor.innerHTML).toContain(html);
    expect(editor.querySelector(".ai-edit-streaming")).toBeNull();
  });

  it("model output that carries script or handlers is cleaned", () => {
    const editor = document.createElement("div");
    document.body.replaceChildren(editor);
    editor.innerHTML = '<span class="ai-edit-streaming"></span>';
    placeFinalAnswer(editor, editor.firstElementChild as HTMLElement, '<img src=x onerror="alert(1)"><script>alert(2)</script>text', "custom");
    expect(editor.querySelector("script, [onerror]")).toBeNull();
    expect(editor.textContent).toContain("text");
  });

  it("places nothing when the marker is gone", () => {
    const editor = document.createElement("div");
    const marker = document.createElement("span");
    expect(placeFinalAnswer(editor, marker, "x", "edit")).toBe(false);
  });
});
