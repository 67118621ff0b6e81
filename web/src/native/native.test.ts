import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, localListenerCount } from "./bridge";
import { flush, installFakeShell, removeShell, type FakeShell } from "./fakeShell.test-util";
import { autostart, currentWindow, emit, getWindowLabel, holdEarlyEvents, invoke, isInsideShell, listen, openUrl, startDrag, subscribe } from "./index";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("sends the command with its arguments, optional ones as explicit null", async () => {
    shell = installFakeShell("main", () => JSON.stringify({ ok: 1 }));
    await expect(invoke("ask_ai", { question: "q", screenshot: undefined, model: null, n: 0, list: [1, undefined] })).resolves.toEqual({
      ok: 1,
    });
    await invoke("get_notes");
    expect(shell.posted).toEqual([
      { kind: "invoke", cmd: "ask_ai", args: { question: "q", screenshot: null, model: null, n: 0, list: [1, null] } },
      { kind: "invoke", cmd: "get_notes", args: {} },
    ]);
  });

  it("resolves every JSON result shape", async () => {
    const replies = ["null", "true", "42", '"text"', "[1,2]", '{"a":{"b":[]}}'];
    shell = installFakeShell("main", () => replies.shift());
    const got = [];
    for (let i = 0; i < 6; i++) got.push(await invoke("x"));
    expect(got).toEqual([null, true, 42, "text", [1, 2], { a: { b: [] } }]);
  });

  it("rejects with the plain error text, however the rejection arrives", async () => {
    const failures: unknown[] = [new Error("Store error: disk full"), "Query returned no rows", { message: "Save failed: x" }];
    shell = installFakeShell("main", () => Promise.reject(failures.shift()));
    await expect(invoke("a")).rejects.toBe("Store error: disk full");
    await expect(invoke("b")).rejects.toBe("Query returned no rows");
    await expect(invoke("c")).rejects.toBe("Save failed: x");
  });

  it("takes a held large answer whole from the path it names, and nothing else is asked of the shell", async () => {
    const notes = Array.from({ length: 9 }, (_, i) => ({ id: `n${i}`, text: "é😀\u0000".repeat(5) }));
    const text = JSON.stringify(notes);
    const path = "/__held/7/0b6f1c2e-4d0a-4a8e-9f00-5c1d2e3f4a5b";
    const fetched = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(text, { status: 200 }));
    shell = installFakeShell("notebook", () => ({ handle: 7, path, bytes: new TextEncoder().encode(text).length }));
    await expect(invoke("get_notes")).resolves.toEqual(notes);
    expect(fetched.mock.calls.map(([url]) => url)).toEqual([path]);
    expect(shell.posted).toEqual([{ kind: "invoke", cmd: "get_notes", args: {} }]);
  });

  it("takes a held answer in slices, one request after the other, until the handle's bytes have come", async () => {
    const notes = Array.from({ length: 40 }, (_, i) => ({ id: `n${i}`, text: "é😀".repeat(9) }));
    const bytes = new TextEncoder().encode(JSON.stringify(notes));
    // Cut inside characters of two and four bytes.
    const cuts = [0, 101, 333, 777, bytes.length];
    const slices = cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
    let open = 0;
    const fetched = vi.spyOn(globalThis, "fetch").mockImplementation(async () => {
      expect(open).toBe(0);
      open++;
      await Promise.resolve();
      open--;
      return new Response(slices.shift() ?? new Uint8Array(), { status: 200 });
    });
    const path = "/__held/8/0b6f1c2e-4d0a-4a8e-9f00-5c1d2e3f4a5b";
    shell = installFakeShell("notebook", () => ({ handle: 8, path, bytes: bytes.length }));
    await expect(invoke("get_notes")).resolves.toEqual(notes);
    expect(fetched.mock.calls.map(([url]) => url)).toEqual([path, path, path, path]);
  });

  it.each([
    { name: "an answer that ends early", answer: () => Promise.resolve(new Response("", { status: 200 })), words: `it ended after 0 of ${40 << 16} bytes` },
    { name: "more than the handle said", bytes: 3, answer: () => Promise.resolve(new Response("abcd", { status: 200 })), words: "4 bytes came instead of 3" },
    { name: "a refusal, in its words", answer: () => Promise.resolve(new Response("the answer held under the handle 3 is gone", { status: 404 })), words: "the answer held under the handle 3 is gone" },
    { name: "a failed request", answer: () => Promise.reject(new TypeError("Load failed")), words: "Load failed" },
    { name: "a refusal without words", answer: () => Promise.resolve(new Response("", { status: 500 })), words: "status 500" },
  ])("rejects in words when a held answer cannot be taken: $name", async ({ answer, words, bytes }: { answer: () => Promise<Response>; words: string; bytes?: number }) => {
    vi.spyOn(globalThis, "fetch").mockImplementation(answer);
    shell = installFakeShell("notebook", () => ({ handle: 3, path: "/__held/3/abc-def", bytes: bytes ?? 40 << 16 }));
    await expect(invoke("get_notes")).rejects.toBe(`the answer to get_notes did not arrive whole: ${words}`);
  });

  it("takes a reply that only looks like a held answer for what it is", async () => {
    const fetched = vi.spyOn(globalThis, "fetch");
    const replies = [
      { handle: 1, path: "https://example.com/x", bytes: 1 },
      { handle: 1, path: "/__held/1/../../secret", bytes: 1 },
    ];
    shell = installFakeShell("main", () => replies.shift());
    await expect(invoke("a")).resolves.toEqual({ handle: 1, path: "https://example.com/x", bytes: 1 });
    await expect(invoke("b")).resolves.toEqual({ handle: 1, path: "/__held/1/../../secret", bytes: 1 });
    expect(fetched).not.toHaveBeenCalled();
  });

  it("rejects a reply that is not JSON instead of passing it on", async () => {
    shell = installFakeShell("main", () => "{oops");
    await expect(invoke("get_notes")).rejects.toMatch(/^invalid reply to get_notes/);
  });

  it("fails outside the shell, with no label to read", async () => {
    removeShell();
    expect(isInsideShell()).toBe(false);
    await expect(invoke("get_notes")).rejects.toBe(BRIDGE_UNAVAILABLE);
    expect(() => getWindowLabel()).toThrow();
  });
});

describe("events", () => {
  it("delivers events to every listener of the name until it unlistens", async () => {
    shell = installFakeShell("notebook");
    const a = vi.fn();
    const b = vi.fn();
    const unA = await listen("reload-notes", a);
    await listen("reload-notes", b);
    await listen("navigate", b);
    shell.deliver("reload-notes", null);
    shell.deliver("navigate", "select-note:42");
    shell.deliver("unrelated", 1);
    expect(a).toHaveBeenCalledTimes(1);
    expect(a).toHaveBeenCalledWith({ event: "reload-notes", payload: null });
    expect(b.mock.calls).toEqual([[{ event: "reload-notes", payload: null }], [{ event: "navigate", payload: "select-note:42" }]]);
    unA();
    unA();
    shell.deliver("reload-notes", null);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(3);
    await flush();
    expect(shell.posted.filter((m) => m.kind === "op")).toEqual([
      { kind: "op", op: "event.listen", args: { event: "reload-notes" } },
      { kind: "op", op: "event.listen", args: { event: "reload-notes" } },
      { kind: "op", op: "event.listen", args: { event: "navigate" } },
      { kind: "op", op: "event.unlisten", args: { event: "reload-notes" } },
    ]);
  });

  it("keeps delivering after a listener throws or a payload is malformed", async () => {
    shell = installFakeShell("main");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const good = vi.fn();
    await listen("x", () => {
      throw new Error("boom");
    });
    await listen("x", good);
    shell.deliverRaw("x", "{not json");
    shell.deliver("x", { n: 1 });
    expect(good).toHaveBeenCalledTimes(1);
    expect(good).toHaveBeenCalledWith({ event: "x", payload: { n: 1 } });
    expect(errors).toHaveBeenCalled();
  });

  it("a refused subscription registers nothing", async () => {
    shell = installFakeShell("overlay", (m) => (m.op === "event.listen" ? Promise.reject(new Error("not allowed: event.listen on window overlay")) : "null"));
    await expect(listen("x", () => {})).rejects.toBe("not allowed: event.listen on window overlay");
    expect(localListenerCount("x")).toBe(0);
  });

  it("a subscription dropped while pending leaves no listener once it completes", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    shell = installFakeShell("main", async (m) => {
      if (m.op === "event.listen") await gate;
      return "null";
    });
    const handler = vi.fn();
    const drop = subscribe("show-overlay", handler);
    drop();
    release();
    await flush();
    await flush();
    expect(localListenerCount("show-overlay")).toBe(0);
    shell.deliver("show-overlay", null);
    expect(handler).not.toHaveBeenCalled();
    expect(shell.posted.map((m) => m.op)).toEqual(["event.listen", "event.unlisten"]);
  });

  it("events held for a view still loading reach its first listener in the order sent, then flow as they come", async () => {
    shell = installFakeShell("notebook");
    holdEarlyEvents(["navigate"]);
    shell.deliver("navigate", "preferences");
    shell.deliver("navigate", "select-note:a");
    shell.deliver("reload-notes", null);
    const routes: unknown[] = [];
    const reloads = vi.fn();
    await listen("reload-notes", reloads);
    await listen<string>("navigate", (e) => routes.push(e.payload));
    // What arrives before the held ones are handed over queues behind them.
    shell.deliver("navigate", "select-note:b");
    expect(routes).toEqual([]);
    await flush();
    expect(routes).toEqual(["preferences", "select-note:a", "select-note:b"]);
    shell.deliver("navigate", "history");
    expect(routes).toEqual(["preferences", "select-note:a", "select-note:b", "history"]);
    // An event nobody asked to hold is gone when nobody listened.
    expect(reloads).not.toHaveBeenCalled();
  });

  it("held events skip a listener that left before they were handed over and wait for the next", async () => {
    shell = installFakeShell("main");
    holdEarlyEvents(["screenshot-captured"]);
    shell.deliver("screenshot-captured", { imageB64: "AAA=" });
    const gone = vi.fn();
    const unlisten = await listen("screenshot-captured", gone);
    unlisten();
    await flush();
    const next = vi.fn();
    await listen("screenshot-captured", next);
    await flush();
    expect(gone).not.toHaveBeenCalled();
    expect(next).toHaveBeenCalledWith({ event: "screenshot-captured", payload: { imageB64: "AAA=" } });
  });

  it("emit sends name and payload to all windows, null when none is given", async () => {
    shell = installFakeShell("overlay");
    await emit("screenshot-captured", { imageB64: "AAA=", width: 10, height: 12 });
    await emit("settings-changed");
    expect(shell.posted).toEqual([
      { kind: "op", op: "event.emit", args: { event: "screenshot-captured", payload: { imageB64: "AAA=", width: 10, height: 12 } } },
      { kind: "op", op: "event.emit", args: { event: "settings-changed", payload: null } },
    ]);
  });
});

describe("window operations", () => {
  it("reads the label and names each operation", async () => {
    shell = installFakeShell("notebook", (m) => (m.op === "autostart.is-enabled" ? "true" : "null"));
    expect(getWindowLabel()).toBe("notebook");
    await currentWindow.show();
    await currentWindow.hide();
    await currentWindow.startDragging();
    await startDrag({ paths: ["/tmp/a.png"], icon: "/tmp/a.png" });
    expect(await autostart.isEnabled()).toBe(true);
    await autostart.enable();
    await autostart.disable();
    await openUrl("https://example.com/");
    expect(shell.posted.map((m) => [m.op, m.args])).toEqual([
      ["window.show", {}],
      ["window.hide", {}],
      ["window.start-dragging", {}],
      ["drag.start-drag", { paths: ["/tmp/a.png"], icon: "/tmp/a.png" }],
      ["autostart.is-enabled", {}],
      ["autostart.enable", {}],
      ["autostart.disable", {}],
      ["opener.open-url", { url: "https://example.com/" }],
    ]);
  });

  it("a prevented close request never asks for destroy; an unprevented one does", async () => {
    shell = installFakeShell("notebook");
    const offPrevent = await currentWindow.onCloseRequested((e) => {
      e.preventDefault();
    });
    shell.deliver("zelu://close-requested", null);
    await flush();
    expect(shell.posted.some((m) => m.op === "window.destroy")).toBe(false);
    offPrevent();
    await currentWindow.onCloseRequested(() => {});
    shell.deliver("zelu://close-requested", null);
    await flush();
    expect(shell.posted.filter((m) => m.op === "window.destroy")).toHaveLength(1);
  });

  it("hands drag-and-drop payloads to the handler", async () => {
    shell = installFakeShell("notebook");
    const seen = vi.fn();
    await currentWindow.onDragDropEvent(seen);
    const drop = { type: "drop", paths: ["/home/u/a.png"], position: { x: 3, y: 4 } };
    shell.deliver("zelu://drag-drop", drop);
    expect(seen).toHaveBeenCalledWith(drop);
  });
});
