// The popup window against the recording stand-in: start-up and views,
// onboarding, the composer, the window sizing, the past-chats panel and the
// theme shared between windows.
import type { Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, holdImageDecodes, pasteImage, PIXEL_PNG_B64, startApp, startBrowser, waitUntil, type App, type Seed, type Win } from "./harness";

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);

const KEY: Seed = { settings: { claude_key: "sk-ant-test" } };
// A test whose app has a clock of its own starts a browser of its own.
const CLOCKED_TEST_MS = 180_000;

// The machine may be busy: waits are generous, never part of what is tested.
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15000, interval: 50 });
// The resizes the page has asked for since, each at the page's own clock:
// read in the page itself, so none is still on its way.
async function recordResizes(win: Win): Promise<() => Promise<Array<{ at: number; height: number }>>> {
  await win.page.evaluate(() => {
    type Message = { kind?: string; cmd?: string; args?: { height?: number } };
    const w = window as unknown as {
      webkit: { messageHandlers: { zelu: { postMessage(m: Message): unknown } } };
      __resizes: Array<{ at: number; height: number }>;
    };
    const zelu = w.webkit.messageHandlers.zelu;
    const post = zelu.postMessage.bind(zelu);
    w.__resizes = [];
    zelu.postMessage = (m: Message) => {
      if (m.kind === "invoke" && m.cmd === "resize_main_window") w.__resizes.push({ at: Date.now(), height: m.args?.height ?? -1 });
      return post(m);
    };
  });
  return () => win.page.evaluate(() => (window as unknown as { __resizes: Array<{ at: number; height: number }> }).__resizes);
}
const emitted = (a: App, event: string) => a.callsOf("event.emit").filter((c) => c.args.event === event);
const view = (win: Win) => win.page.locator(".window").getAttribute("data-view");

async function openPopup(seed: Seed = KEY, options: { clock?: boolean } = {}): Promise<Win> {
  app = await startApp({ seed, ...options });
  const win = await app.open("main");
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "screenshot-captured"), "listeners");
  await waitUntil(() => win.calls().some((c) => c.name === "get_notes"), "start-up");
  return win;
}

async function capture(a: App, imageB64 = PIXEL_PNG_B64) {
  await a.emit("screenshot-captured", { imageB64, width: 120, height: 80 });
}

// A small image of the given type, drawn by the page itself.
describe("start-up and views", () => {
  it("with a key set stays hidden; navigate idle shows the ready view at 180", async () => {
    const win = await openPopup();
    expect(await view(win)).toBe("hidden");
    expect(app!.callsOf("window.show")).toHaveLength(0);
    expect(app!.store.resizes).toEqual([]);
    await app!.emit("navigate", "idle");
    await win.page.getByText("Zelu is ready").waitFor();
    await win.page.getByText("Esc to hide").waitFor();
    await waitUntil(() => app!.store.resizes.length === 1, "first resize");
    expect(app!.store.resizes[0]).toEqual({ height: 180, width: 560 });
    expect(await win.page.evaluate(() => document.documentElement.style.getPropertyValue("--win-h"))).toBe("180px");
  });

  it("a key of blanks counts as none: the popup shows itself for onboarding at 530", async () => {
    const win = await openPopup({ settings: { gemini_key: "   " } });
    await win.page.locator(".window[data-view=onboarding]").waitFor();
    await waitUntil(() => app!.callsOf("window.show").length === 1, "window.show");
    await waitUntil(() => app!.store.resizes.length > 0, "resize");
    expect(app!.store.resizes[0]).toEqual({ height: 530, width: 560 });
    expect(await win.page.locator(".popup-title").textContent()).toBe("Welcome to Zelu");
  });

  it("a capture in idle asks about it; two captures give two thumbnails; back in idle a third replaces them", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "idle");
    await win.page.getByText("Zelu is ready").waitFor();
    await capture(app!);
    await win.page.locator(".composer-input[placeholder='Ask anything about this screenshot…']").waitFor();
    await capture(app!);
    await win.page.locator(".composer-input[placeholder='Ask anything about these 2 screenshots…']").waitFor();
    expect(await win.page.locator(".composer-thumb").count()).toBe(2);
    await app!.emit("navigate", "idle");
    await win.page.getByText("Zelu is ready").waitFor();
    await capture(app!);
    await win.page.locator(".composer-input[placeholder='Ask anything about this screenshot…']").waitFor();
    expect(await win.page.locator(".composer-thumb").count()).toBe(1);
  });

  it("selected text fills the asking composer on quick ask", async () => {
    const win = await openPopup();
    await app!.emit("selected-text", "the copied words");
    await app!.emit("navigate", "quick-ask");
    const input = win.page.locator(".composer-input");
    await input.waitFor();
    expect(await input.inputValue()).toBe("the copied words");
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await input.getAttribute("placeholder")).toBe("Ask me anything…");
  });

  it("continue-chat opens the conversation in the chat view and shows the popup", async () => {
    const win = await openPopup();
    await app!.emit("continue-chat", {
      session: { id: "s1", title: "Old", created_at: 1, updated_at: 2 },
      messages: [
        { id: "u1", role: "user", content: "What is this?", screenshot: PIXEL_PNG_B64, screenshots: [PIXEL_PNG_B64, PIXEL_PNG_B64] },
        { id: "a1", role: "assistant", content: "A red square." },
      ],
    });
    await win.page.locator(".window[data-view=chat]").waitFor();
    await win.page.getByText("What is this?").waitFor();
    expect(await win.page.locator(".chat-user-thumb img").count()).toBe(2);
    expect(await win.page.locator(".popup-title").textContent()).toBe("Zelu Chat");
    expect(await win.page.locator(".composer-input").getAttribute("placeholder")).toBe("Ask a follow-up or say 'save this'…");
    await waitUntil(() => app!.callsOf("show_main_window_cmd").length === 1, "show_main_window_cmd");
    expect(app!.callsOf("show_main_window_cmd")[0].args).toEqual({ route: "" });
  });

  it("Escape with an image preview open closes only the preview; the next Escape hides the popup", async () => {
    const win = await openPopup();
    await capture(app!);
    await win.page.locator(".composer-thumb").click();
    await win.page.locator(".preview-viewer").waitFor();
    await win.page.getByText("Click or press Esc to close").waitFor();
    await waitUntil(() => app!.store.resizes.some((r) => r.height === 380), "preview height");
    await win.page.keyboard.press("Escape");
    await win.page.locator(".preview-viewer").waitFor({ state: "detached" });
    expect(app!.callsOf("hide_main_window")).toHaveLength(0);
    // The popup learns of the closed viewer a render later; on a busy machine
    // an Escape pressed before that is still the viewer's.
    await waitUntil(
      async () => (await win.page.evaluate(() => document.documentElement.style.getPropertyValue("--win-h"))) === "172px",
      "the card back at its asking height",
    );
    await win.page.keyboard.press("Escape");
    await waitUntil(() => app!.callsOf("hide_main_window").length === 1, "hide_main_window");
    expect(await view(win)).toBe("asking");
  });

  it("the viewer steps through three images and wraps around", async () => {
    const win = await openPopup();
    await capture(app!);
    await capture(app!);
    await capture(app!);
    await win.page.locator(".composer-thumb").first().click();
    await win.page.getByText("1 / 3").waitFor();
    await win.page.getByText("Click or press Esc to close · ← → to navigate").waitFor();
    await win.page.keyboard.press("ArrowLeft");
    await win.page.getByText("3 / 3").waitFor();
    await win.page.locator(".preview-viewer-nav.next").click();
    await win.page.getByText("1 / 3").waitFor();
    await win.page.locator(".preview-viewer").click();
    await win.page.locator(".preview-viewer").waitFor({ state: "detached" });
  });

  it("removing the second of three thumbnails removes that one and opens no viewer", async () => {
    const win = await openPopup();
    await capture(app!, "AAAA");
    await capture(app!, "BBBB");
    await capture(app!, "CCCC");
    await win.page.locator(".composer-thumb").nth(1).locator(".composer-thumb-remove").click();
    const srcs = await win.page.locator(".composer-thumb img").evaluateAll((els) => els.map((e) => e.getAttribute("src")));
    expect(srcs).toEqual(["data:image/png;base64,AAAA", "data:image/png;base64,CCCC"]);
    expect(await win.page.locator(".preview-viewer").count()).toBe(0);
  });

  it("Ctrl+N starts a new chat in the asking view at 98", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "idle");
    await win.page.getByText("Zelu is ready").waitFor();
    await win.page.keyboard.press("Control+n");
    await win.page.locator(".window[data-view=asking]").waitFor();
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98, "asking height");
  });
});

describe("composer", () => {
  it("Enter with nothing does nothing; Shift+Enter breaks the line; Enter sends", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "quick-ask");
    const input = win.page.locator(".composer-input");
    await input.waitFor();
    await input.press("Enter");
    expect(await input.inputValue()).toBe("");
    expect(await win.page.locator(".composer-send").isDisabled()).toBe(true);
    await input.type("one");
    await input.press("Shift+Enter");
    await input.type("two");
    expect(await input.inputValue()).toBe("one\ntwo");
    expect(await win.page.locator(".composer-send.active").isEnabled()).toBe(true);
    app!.handle("ask_ai_stream", app!.streamReply("Two lines."));
    await input.press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    expect(app!.callsOf("ask_ai_stream")[0].args.question).toBe("one\ntwo");
    await win.page.locator(".window[data-view=chat]").waitFor();
  });

  it("Enter with only an image attached sends it", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply("A pixel."));
    await capture(app!);
    await win.page.locator(".composer-send.active").waitFor();
    await win.page.locator(".composer-input").press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    expect(app!.callsOf("ask_ai_stream")[0].args.imagesB64).toEqual([PIXEL_PNG_B64]);
  });

  it("the field grows with its lines up to 160 px and the window with it", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "quick-ask");
    const input = win.page.locator(".composer-input");
    await input.waitFor();
    await input.fill(["1", "2", "3", "4", "5"].join("\n"));
    await poll(() => input.evaluate((el) => el.getBoundingClientRect().height)).toBe(105);
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98 + 75, "five-line window");
    await input.fill(Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n"));
    await poll(() => input.evaluate((el) => el.getBoundingClientRect().height)).toBe(160);
    expect(await input.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98 + 130, "capped window");
  });

  it("the window grows with an answer as it is typed out, step by step, to the height the whole answer asks for", async () => {
    const win = await openPopup();
    const answer = Array.from({ length: 6 }, (_, i) => `Step ${i}: ${"word ".repeat(25)}`).join("\n\n");
    app!.handle("ask_ai_stream", app!.streamReply(answer, { chunks: 6, delayMs: 150 }));
    await app!.emit("navigate", "quick-ask");
    const input = win.page.locator(".composer-input");
    await input.fill("Go");
    const before = app!.store.resizes.length;
    await input.press("Enter");
    await win.page.getByText("Step 5:").waitFor();
    // The last height asked for is the one the answer's content gives.
    const shown = () => win.page.evaluate(() => document.documentElement.style.getPropertyValue("--win-h"));
    await poll(async () => `${app!.store.resizes.at(-1)?.height}px` === (await shown())).toBe(true);
    // On its way there the window took several heights.
    expect(new Set(app!.store.resizes.slice(before).map((r) => r.height)).size).toBeGreaterThan(2);
  });

  it("pasting an image attaches it and pastes no text; plain text pastes as usual", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "quick-ask");
    await win.page.locator(".composer-input").waitFor();
    await pasteImage(win, "image/png");
    await win.page.locator(".composer-thumb").waitFor();
    expect(await win.page.locator(".composer-input").inputValue()).toBe("");
    await win.page.locator(".composer-input").evaluate((el) => {
      const data = new DataTransfer();
      data.setData("text/plain", "hello");
      const ev = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      el.dispatchEvent(ev);
      (window as unknown as { __pasteHandled: boolean }).__pasteHandled = ev.defaultPrevented;
    });
    expect(await win.page.evaluate(() => (window as unknown as { __pasteHandled: boolean }).__pasteHandled)).toBe(false);
  });

  it("a pasted JPEG is attached re-encoded as PNG", async () => {
    const win = await openPopup();
    await app!.emit("navigate", "quick-ask");
    await win.page.locator(".composer-input").waitFor();
    await pasteImage(win, "image/jpeg");
    const src = await win.page.locator(".composer-thumb img").getAttribute("src");
    expect(src?.startsWith("data:image/png;base64,iVBORw0KGgo")).toBe(true);
    const size = await win.page.locator(".composer-thumb img").evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]);
    expect(size).toEqual([4, 3]);
    // And it is sent as that PNG.
    app!.handle("ask_ai_stream", app!.streamReply("Red."));
    await win.page.locator(".composer-input").press("Enter");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "ask_ai_stream");
    const sent = app!.callsOf("ask_ai_stream")[0].args.imagesB64 as string[];
    expect(sent).toHaveLength(1);
    expect(`data:image/png;base64,${sent[0]}`).toBe(src);
  });

  it("the model menu lists the providers with the current one checked, and a press outside closes it", async () => {
    const win = await openPopup({ settings: { claude_key: "k", gemini_model: "gemini-2.0-flash", openrouter_model: "anthropic/claude-3.5-sonnet" } });
    await app!.emit("navigate", "quick-ask");
    await win.page.locator(".composer-model-btn").click();
    const items = await win.page.locator(".composer-model-menu .composer-menu-item").allTextContents();
    expect(items).toEqual(["Claude 3.5 Sonnet✓", "Gemini 2.0 Flash", "Claude 3.5 Sonnet"]);
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98 + 160, "room for the menu");
    await win.page.locator(".composer-input").click();
    await win.page.locator(".composer-model-menu").waitFor({ state: "detached" });
    await win.page.locator(".composer-model-btn").click();
    await win.page.locator(".composer-model-menu .composer-menu-item", { hasText: "Gemini 2.0 Flash" }).click();
    expect(await win.page.locator(".composer-model-btn").textContent()).toBe("Gemini 2.0 Flash");
  });
});

describe("window sizing", () => {
  it("grows at once, shrinks after 280 ms, and a grow in between cancels the shrink", async () => {
    const win = await openPopup(KEY, { clock: true });
    await app!.emit("navigate", "idle");
    await waitUntil(() => app!.store.resizes.length === 1, "idle size");
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    await waitUntil(() => app!.store.resizes.length === 2, "grow");
    expect(app!.store.resizes[1]).toEqual({ height: 500, width: 560 });

    // Closing shrinks the card at once and the window 280 ms later. From here
    // the page's timers move only with the test's clock.
    await win.page.clock.pauseAt((await win.page.evaluate(() => Date.now())) + 60_000);
    const posted = await recordResizes(win);
    const pastChats = () => win.page.evaluate(() => document.querySelector<HTMLButtonElement>("button[aria-label='Past Chats']")!.click());
    const clickedAt = await win.page.evaluate(() => Date.now());
    await pastChats();
    await poll(() => win.page.evaluate(() => document.documentElement.style.getPropertyValue("--win-h"))).toBe("180px");
    await win.page.clock.runFor(279);
    expect(await posted()).toEqual([]);
    await win.page.clock.runFor(1);
    expect(await posted()).toEqual([{ at: clickedAt + 280, height: 180 }]);
    await waitUntil(() => app!.store.resizes.length === 3, "shrink");
    expect(app!.store.resizes[2]).toEqual({ height: 180, width: 560 });

    // Opened, closed 30 ms later and opened again 70 ms after that: the
    // shrink the close scheduled never happens.
    await pastChats();
    await win.page.clock.runFor(30);
    await pastChats();
    await win.page.clock.runFor(70);
    await pastChats();
    await win.page.clock.runFor(1000);
    expect((await posted()).map((r) => r.height)).toEqual([180, 500]);
    await waitUntil(() => app!.store.resizes.length === 4, "the grow");
    expect(app!.store.resizes.slice(3)).toEqual([{ height: 500, width: 560 }]);
  }, CLOCKED_TEST_MS);
});

describe("onboarding", () => {
  async function toStep2(win: Win) {
    await win.page.locator(".window[data-view=onboarding]").waitFor();
    await win.page.getByRole("button", { name: "Continue" }).click();
    await win.page.getByText("Configure Your AI").waitFor();
  }

  it("saves the filled keys in order, announces the change and moves on to idle", async () => {
    const win = await openPopup({});
    await toStep2(win);
    const start = win.page.getByRole("button", { name: "Get Started" });
    expect(await start.isDisabled()).toBe(true);
    await win.page.getByRole("tab", { name: "OpenRouter" }).click();
    await win.page.getByPlaceholder("sk-or-…").fill("  sk-or-v1-abc  ");
    await win.page.getByRole("tab", { name: "Claude" }).click();
    expect(await start.isDisabled()).toBe(true);
    await win.page.getByRole("tab", { name: "OpenRouter" }).click();
    expect(await start.isEnabled()).toBe(true);
    const before = app!.calls.length;
    await start.click();
    await win.page.getByText("Zelu is ready").waitFor();
    const order = app!.calls
      .slice(before)
      .filter((c) => c.name.startsWith("set_") || (c.name === "event.emit" && c.args.event === "settings-changed"))
      .map((c) => c.name);
    expect(order).toEqual(["set_openrouter_key", "set_openrouter_model", "set_active_provider", "event.emit"]);
    expect(app!.callsOf("set_openrouter_key")[0].args).toEqual({ key: "sk-or-v1-abc" });
    expect(app!.store.settings.openrouter_key).toBe("sk-or-v1-abc");
    expect(app!.store.settings.active_provider).toBe("openrouter");
    expect(emitted(app!, "settings-changed")[0].args.payload).toBeNull();
    expect(await view(win)).toBe("idle");
  });

  it("a failing setter stops the sequence and shows its text", async () => {
    const win = await openPopup({});
    app!.handle("set_gemini_key", () => {
      throw "Save failed: disk full";
    });
    await toStep2(win);
    await win.page.getByRole("tab", { name: "Gemini" }).click();
    await win.page.getByPlaceholder("AIza…").fill("AIza-key");
    await win.page.getByRole("button", { name: "Get Started" }).click();
    await win.page.getByText("Save failed: disk full").waitFor();
    expect(app!.callsOf("set_gemini_model")).toHaveLength(0);
    expect(app!.callsOf("set_active_provider")).toHaveLength(0);
    expect(emitted(app!, "settings-changed")).toHaveLength(0);
    expect(await win.page.getByRole("button", { name: "Get Started" }).isEnabled()).toBe(true);
    expect(await view(win)).toBe("onboarding");
  });

  it("keeps only the newest model list: a late answer for an older key is dropped", async () => {
    const win = await openPopup({});
    const seen: string[] = [];
    // The older key's list answers only once the newer one is shown.
    let releaseOld: () => void = () => {};
    const oldHeld = new Promise<void>((r) => (releaseOld = r));
    let oldAnswered: () => void = () => {};
    const oldDone = new Promise<void>((r) => (oldAnswered = r));
    await win.page.route("https://openrouter.ai/api/v1/models", async (route: Route) => {
      const auth = route.request().headers()["authorization"] ?? "";
      seen.push(auth);
      const slow = auth === "Bearer k1";
      if (slow) await oldHeld;
      try {
        await route.fulfill({
          contentType: "application/json",
          headers: { "access-control-allow-origin": "*" },
          body: JSON.stringify({
            data: slow ? [{ id: "old/model", name: "Old Model" }] : [{ id: "z/zeta", name: "Zeta" }, { id: "a/alpha", name: "Alpha" }],
          }),
        });
      } finally {
        if (slow) oldAnswered();
      }
    });
    await toStep2(win);
    await win.page.getByRole("tab", { name: "OpenRouter" }).click();
    const field = win.page.getByPlaceholder("sk-or-…");
    await field.fill("k1");
    await win.page.getByText("Loading models from API...").waitFor({ state: "attached" });
    await field.fill("k12");
    const select = win.page.locator("select.onb-select");
    await poll(() => select.locator("option").allTextContents()).toEqual(["Alpha", "Zeta"]);
    releaseOld();
    await oldDone;
    await app!.settle();
    expect(await select.locator("option").allTextContents()).toEqual(["Alpha", "Zeta"]);
    expect(await select.inputValue()).toBe("a/alpha");
    expect(seen).toEqual(["Bearer k1", "Bearer k12"]);
    expect(await win.violations()).toEqual([]);
  });

  it("a refused or failing list leaves the fallback list with the default chosen", async () => {
    const win = await openPopup({});
    await win.page.route("https://generativelanguage.googleapis.com/v1beta/models?*", (route: Route) =>
      route.fulfill({ contentType: "text/html", headers: { "access-control-allow-origin": "*" }, body: "<html>" }),
    );
    await win.page.route("https://openrouter.ai/api/v1/models", (route: Route) =>
      route.fulfill({ contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: '{"error":{"code":401}}' }),
    );
    await toStep2(win);
    await win.page.getByRole("tab", { name: "Gemini" }).click();
    await win.page.getByPlaceholder("AIza…").fill("bad");
    const select = win.page.locator("select.onb-select");
    await poll(() => select.locator("option").allTextContents()).toEqual([
      "Gemini 1.5 Flash (Recommended)",
      "Gemini 1.5 Pro",
      "Gemini 2.0 Flash",
    ]);
    await win.page.getByRole("tab", { name: "OpenRouter" }).click();
    await win.page.getByPlaceholder("sk-or-…").fill("refused");
    await poll(() => select.locator("option").first().textContent()).toBe("GPT-4o (Recommended)");
    expect(await select.inputValue()).toBe("openai/gpt-4o");
  });

  it("after a fetched list chose a model, a later empty list chooses what the select shows, and that is saved", async () => {
    const win = await openPopup({});
    await win.page.route("https://openrouter.ai/api/v1/models", (route: Route) => {
      const refused = (route.request().headers()["authorization"] ?? "") === "Bearer refused";
      return route.fulfill({
        contentType: "application/json",
        headers: { "access-control-allow-origin": "*" },
        body: refused ? '{"error":{"code":401}}' : JSON.stringify({ data: [{ id: "x-ai/grok", name: "Grok" }] }),
      });
    });
    await toStep2(win);
    await win.page.getByRole("tab", { name: "OpenRouter" }).click();
    const field = win.page.getByPlaceholder("sk-or-…");
    const select = win.page.locator("select.onb-select");
    await field.fill("good");
    await poll(() => select.locator("option").allTextContents()).toEqual(["Grok"]);
    expect(await select.inputValue()).toBe("x-ai/grok");
    await field.fill("refused");
    await poll(() => select.locator("option").first().textContent()).toBe("GPT-4o (Recommended)");
    await poll(() => select.inputValue()).toBe("openai/gpt-4o");
    await win.page.getByRole("button", { name: "Get Started" }).click();
    await win.page.getByText("Zelu is ready").waitFor();
    expect(app!.callsOf("set_openrouter_model")[0].args).toEqual({ model: "openai/gpt-4o" });
  });

  it("a Gemini list without the default chooses its first entry and sends the key as a query parameter", async () => {
    const win = await openPopup({});
    let url = "";
    await win.page.route("https://generativelanguage.googleapis.com/v1beta/models?*", (route: Route) => {
      url = route.request().url();
      return route.fulfill({
        contentType: "application/json",
        headers: { "access-control-allow-origin": "*" },
        body: JSON.stringify({
          models: [
            { name: "models/embedding-001", displayName: "Embedding 001", supportedGenerationMethods: ["embedContent"] },
            { name: "models/gemini-2.0-flash", displayName: "Gemini 2.0 Flash", supportedGenerationMethods: ["generateContent"] },
            { name: "models/gemini-1.5-pro", displayName: "Gemini 1.5 Pro", supportedGenerationMethods: ["generateContent"] },
          ],
        }),
      });
    });
    await toStep2(win);
    await win.page.getByRole("tab", { name: "Gemini" }).click();
    await win.page.getByPlaceholder("AIza…").fill(" AIza+k ");
    const select = win.page.locator("select.onb-select");
    await poll(() => select.locator("option").allTextContents()).toEqual(["Gemini 1.5 Pro", "Gemini 2.0 Flash"]);
    expect(await select.inputValue()).toBe("gemini-1.5-pro");
    expect(new URL(url).searchParams.get("key")).toBe("AIza+k");
    await win.page.getByRole("button", { name: "Get Started" }).click();
    await win.page.getByText("Zelu is ready").waitFor();
    expect(app!.callsOf("set_gemini_model")[0].args).toEqual({ model: "gemini-1.5-pro" });
  });
});

describe("past chats", () => {
  const DAY = 86_400_000;
  const midnight = () => {
    const d = new Date();
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };

  it("groups, searches, deletes and opens stored sessions", async () => {
    const t = midnight();
    const win = await openPopup({
      ...KEY,
      sessions: [
        { id: "s-today", title: "physics today", updated_at: t + 1000 },
        { id: "s-yday", title: "Chemistry", updated_at: t - 1 },
        { id: "s-week", title: "Old maths", updated_at: t - 3 * DAY },
        { id: "s-old", title: null, updated_at: t - 30 * DAY },
      ],
      messages: [
        { id: "m1", session_id: "s-yday", role: "user", content: "Two shots", screenshot: JSON.stringify([PIXEL_PNG_B64, PIXEL_PNG_B64]), created_at: 1 },
        { id: "m2", session_id: "s-yday", role: "assistant", content: "Both are pixels.", created_at: 2 },
      ],
    });
    await app!.emit("navigate", "idle");
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    await win.page.locator(".pc-panel").waitFor();
    expect(await win.page.locator(".popup-title").textContent()).toBe("Past Chats");
    await poll(() => win.page.locator(".pc-group-label").allTextContents()).toEqual(["Today", "Yesterday", "Previous 7 Days", "Older"]);
    expect(await win.page.locator(".pc-row-title").allTextContents()).toEqual(["physics today", "Chemistry", "Old maths", "Untitled Chat"]);
    expect(await win.page.locator(".pc-row").nth(1).locator(".pc-row-time").textContent()).toBe("Yesterday");

    const search = win.page.getByPlaceholder("Search chats...");
    await search.fill("PHYS");
    expect(await win.page.locator(".pc-row-title").allTextContents()).toEqual(["physics today"]);
    await search.fill("nothing like it");
    await win.page.getByText('No chats match "nothing like it"').waitFor();
    await win.page.getByRole("button", { name: "Clear search" }).click();
    expect(await win.page.locator(".pc-row").count()).toBe(4);

    await win.page.locator(".pc-row", { hasText: "Old maths" }).hover();
    await win.page.locator(".pc-row", { hasText: "Old maths" }).getByRole("button", { name: "Delete Chat" }).click();
    await poll(() => win.page.locator(".pc-row").count()).toBe(3);
    expect(app!.callsOf("delete_chat_session")[0].args).toEqual({ sessionId: "s-week" });
    expect(await view(win)).toBe("idle");

    await win.page.locator(".pc-row", { hasText: "Chemistry" }).click();
    await win.page.locator(".window[data-view=chat]").waitFor();
    await win.page.getByText("Two shots").waitFor();
    expect(await win.page.locator(".chat-user-thumb.several").count()).toBe(2);
    expect(await win.page.locator(".pc-panel").count()).toBe(0);

    // The open session has no delete button.
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    const active = win.page.locator(".pc-row.active");
    await active.waitFor();
    expect(await active.locator(".pc-row-title").textContent()).toBe("Chemistry");
    expect(await active.getByRole("button", { name: "Delete Chat" }).count()).toBe(0);

    // New Chat: the empty asking view.
    await win.page.getByRole("button", { name: "New Chat" }).click();
    await win.page.locator(".window[data-view=asking]").waitFor();
    expect(await win.page.locator(".composer-input").inputValue()).toBe("");
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98, "asking height");
  });

  it("a failing delete leaves the row, and with no sessions the panel says so", async () => {
    const win = await openPopup({ ...KEY, sessions: [{ id: "s1", title: "Keep me", updated_at: Date.now() }] });
    app!.handle("delete_chat_session", () => {
      throw "database is locked";
    });
    await app!.emit("navigate", "idle");
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    const row = win.page.locator(".pc-row", { hasText: "Keep me" });
    await row.hover();
    await row.getByRole("button", { name: "Delete Chat" }).click();
    await waitUntil(() => win.console.some((l) => l.startsWith("Failed to delete session:")), "console line");
    expect(await win.page.locator(".pc-row").count()).toBe(1);

    app!.store.sessions = [];
    await app!.emit("reload-chats");
    await win.page.getByText("No past chats yet.").waitFor();
  });
});

describe("theme", () => {
  it("the popup follows a theme chosen in another window, and the overlay stays dark", async () => {
    app = await startApp({ seed: KEY });
    const popup = await app.open("main");
    const notebook = await app.open("notebook", { hash: "#notebook" });
    const overlay = await app.open("overlay", { hash: "#overlay" });
    const theme = (w: Win) => w.page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    await poll(() => theme(popup)).toBe("dark");
    expect(await popup.page.evaluate(() => localStorage.getItem("zelu-theme"))).toBeNull();

    await notebook.page.evaluate(() => localStorage.setItem("zelu-theme", "light"));
    await poll(() => theme(popup)).toBe("light");
    const bg = await popup.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--s1").trim());
    expect(bg).toBe("#ffffff");
    const blue = await popup.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--apple-blue").trim());
    expect(blue.toLowerCase()).toBe("#0a84ff");
    expect(await theme(overlay)).toBeNull();

    await notebook.page.evaluate(() => localStorage.removeItem("zelu-theme"));
    await poll(() => theme(popup)).toBe("dark");
    await notebook.page.evaluate(() => localStorage.setItem("zelu-theme", "light"));
    await poll(() => theme(popup)).toBe("light");
    await notebook.page.evaluate(() => localStorage.clear());
    await poll(() => theme(popup)).toBe("dark");
  });

  it("paints without the typeface service and keeps it off the first paint's path", async () => {
    const win = await openPopup();
    const link = await win.page.evaluate(() => {
      const l = document.querySelector<HTMLLinkElement>("link[data-typeface]");
      return l ? { href: l.href, media: l.media } : null;
    });
    expect(link?.href).toContain("family=Inter:wght@400;500;600;700&display=swap");
    // The service is unreachable here: the sheet never switches on.
    expect(link?.media).toBe("print");
    await app!.emit("navigate", "idle");
    const family = await win.page.locator(".popup-idle-ready").evaluate((el) => getComputedStyle(el).fontFamily);
    expect(family.startsWith('Inter, -apple-system')).toBe(true);
  });
});

describe("one chat at a time", () => {
  const CHAT: Seed = {
    settings: { claude_key: "sk-ant-test" },
    sessions: [{ id: "s1", title: "Cells", created_at: 1000, updated_at: 3000 }],
    messages: [
      { id: "m1", session_id: "s1", role: "user", content: "What is a cell?", created_at: 1001 },
      { id: "m2", session_id: "s1", role: "assistant", content: "The unit of life.", created_at: 1002 },
    ],
  };
  // Lets the page finish what its last answers started: two frames.
  const frames = (win: Win) =>
    win.page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  const send = async (win: Win, text: string) => {
    const box = win.page.locator(".composer-input");
    await box.fill(text);
    await box.press("Enter");
  };
  async function openCells(win: Win) {
    await app!.emit("navigate", "idle");
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    await win.page.locator(".pc-row", { hasText: "Cells" }).click();
    await win.page.getByText("The unit of life.").waitFor();
  }

  it("a second question sent from the asking view while an answer streams waits for it, and both are typed out", async () => {
    const win = await openPopup();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let asked = 0;
    app!.handle("ask_ai_stream", async (args, label) => {
      if (++asked > 1) return app!.streamReply("Second answer.", { chunks: 3 })(args, label);
      const id = String(args.streamId);
      await app!.emit("ai-stream-chunk", { stream_id: id, text: "First half" });
      await gate;
      await app!.emit("ai-stream-chunk", { stream_id: id, text: ", and the rest." });
      await app!.emit("ai-stream-end", { stream_id: id, full_text: "First half, and the rest." });
      return null;
    });
    await app!.emit("navigate", "quick-ask");
    await send(win, "one");
    await win.page.getByText("First half").waitFor();
    await app!.emit("navigate", "idle");
    await capture(app!);
    await win.page.locator(".window[data-view=asking]").waitFor();
    await send(win, "two");
    await win.page.locator(".chat-message-user-body", { hasText: "two" }).waitFor();
    release();
    await win.page.getByText("Second answer.").waitFor();
    await win.page.getByText("First half, and the rest.").waitFor();
    await waitUntil(() => app!.store.messages.length === 4, "four stored rows");
    expect(app!.store.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "one"],
      ["assistant", "First half, and the rest."],
      ["user", "two"],
      ["assistant", "Second answer."],
    ]);
    const history = app!.callsOf("ask_ai_stream")[1].args.history as Array<{ role: string; content: string }>;
    expect(history.map((h) => [h.role, h.content])).toEqual([
      ["user", "one"],
      ["assistant", "First half, and the rest."],
    ]);
    expect(await win.page.locator(".composer-input").isEnabled()).toBe(true);
  });

  it.each([
    ["Ctrl+N", "asking", (win: Win) => win.page.keyboard.press("Control+n")],
    ["a capture", "asking", () => capture(app!)],
    [
      "continue-chat",
      "chat",
      () =>
        app!.emit("continue-chat", {
          session: { id: "s9", title: "Other", created_at: 1, updated_at: 2 },
          messages: [{ id: "o1", role: "user", content: "From the notebook" }],
        }),
    ],
  ])("a past session that loads after %s is dropped", async (_what, view_, act) => {
    const win = await openPopup(CHAT);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let answered = false;
    app!.handle("get_chat_messages", async (a) => {
      await gate;
      answered = true;
      return app!.store.messages.filter((m) => m.session_id === a.sessionId);
    });
    await app!.emit("navigate", "idle");
    await win.page.getByRole("button", { name: "Past Chats" }).click();
    await win.page.locator(".pc-row", { hasText: "Cells" }).click();
    await waitUntil(() => app!.callsOf("get_chat_messages").length === 1, "the session asked for");
    await act(win);
    await win.page.locator(`.window[data-view=${view_}]`).waitFor();
    release();
    await waitUntil(() => answered, "the late rows");
    // An event after the answer reaches the page only once the answer has been taken.
    const reads = app!.callsOf("get_notes").length;
    await app!.emit("reload-notes");
    await waitUntil(() => app!.callsOf("get_notes").length > reads, "a later round trip");
    await frames(win);
    expect(await view(win)).toBe(view_);
    expect(await win.page.getByText("What is a cell?").count()).toBe(0);
  });

  it("a session deleted in the notebook while open goes on in a new session that holds the conversation", async () => {
    const win = await openPopup(CHAT);
    await openCells(win);
    // The notebook deletes the session, and the native side announces it.
    app!.store.messages = app!.store.messages.filter((m) => m.session_id !== "s1");
    app!.store.sessions = app!.store.sessions.filter((s) => s.id !== "s1");
    await app!.emit("reload-chats");
    await app!.emit("reload-chat-messages", "s1");
    await waitUntil(() => app!.store.sessions.length === 1, "a new session");
    const fresh = app!.store.sessions[0].id;
    await waitUntil(() => app!.store.messages.filter((m) => m.session_id === fresh).length === 2, "the conversation stored again");
    expect(await win.page.getByText("What is a cell?").count()).toBe(1);
    app!.handle("ask_ai_stream", app!.streamReply("Still here.", { chunks: 2 }));
    await send(win, "And now?");
    await waitUntil(() => app!.store.messages.length === 4, "the next turn stored");
    expect(app!.store.messages.map((m) => [m.session_id, m.role, m.content])).toEqual([
      [fresh, "user", "What is a cell?"],
      [fresh, "assistant", "The unit of life."],
      [fresh, "user", "And now?"],
      [fresh, "assistant", "Still here."],
    ]);
    expect(await win.page.getByText("What is a cell?").count()).toBe(1);
  });

  // The chat view's composer lives on while the view leaves (its exit
  // animation): an image it was re-encoding must not reach the new chat.
  it.each([
    ["in the asking view", false],
    ["in the chat view", true],
  ])("a JPEG still being re-encoded %s after Ctrl+N is not attached to the new chat", async (_case, inChat) => {
    const win = await openPopup(CHAT);
    if (inChat) await openCells(win);
    else await app!.emit("navigate", "quick-ask");
    await win.page.locator(".composer-input").waitFor();
    const decodes = await holdImageDecodes(win);
    await pasteImage(win, "image/jpeg");
    // The decode is let go while the view it was pasted in may still be leaving.
    await win.page.keyboard.press("Control+n");
    await decodes.release();
    await waitUntil(async () => (await decodes.decoded()) === 1, "decoded");
    const asking = win.page.locator("[data-popup-view=asking] .composer-input");
    await asking.waitFor();
    await win.page.locator("[data-popup-view=chat]").waitFor({ state: "detached" });
    await frames(win);
    expect(await win.page.locator(".composer-thumb").count()).toBe(0);
    expect(await asking.getAttribute("placeholder")).toBe("Ask me anything…");
  });

  it("a user message's viewer that goes with a re-read of the chat leaves the popup closable with Escape", async () => {
    const win = await openPopup(CHAT);
    await openCells(win);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    app!.handle("ask_ai_stream", async (args) => {
      const id = String(args.streamId);
      await app!.emit("ai-stream-chunk", { stream_id: id, text: "Red" });
      await gate;
      await app!.emit("ai-stream-end", { stream_id: id, full_text: "Red." });
      return null;
    });
    await capture(app!);
    await send(win, "What colour?");
    await win.page.getByText("Red").waitFor();
    await win.page.locator(".chat-user-thumb").click();
    await win.page.locator(".preview-viewer").waitFor();
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 580, "viewer height");
    const reads = app!.callsOf("get_chat_messages").length;
    release();
    // The stored answer reloads the chat: its messages come back with the stored ids.
    await waitUntil(() => app!.callsOf("get_chat_messages").length > reads, "re-read");
    await win.page.locator(".preview-viewer").waitFor({ state: "detached" });
    await waitUntil(() => app!.store.resizes.at(-1)?.height !== 580, "the popup back at its chat height");
    await win.page.keyboard.press("Escape");
    await waitUntil(() => app!.callsOf("hide_main_window").length === 1, "hide_main_window");
  });

  it("the composer's viewer closes when Ctrl+N empties its images, and Escape hides the popup", async () => {
    const win = await openPopup();
    await capture(app!);
    await win.page.locator(".composer-thumb").click();
    await win.page.locator(".preview-viewer").waitFor();
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 380, "viewer height");
    await win.page.keyboard.press("Control+n");
    await waitUntil(() => app!.store.resizes.at(-1)?.height === 98, "the empty asking view");
    await win.page.keyboard.press("Escape");
    await waitUntil(() => app!.callsOf("hide_main_window").length === 1, "hide_main_window");
  });

  it("the chat composer's media menu opens upwards, inside the card", async () => {
    const win = await openPopup(CHAT);
    await openCells(win);
    await win.page.getByRole("button", { name: "Add Media" }).click();
    const menu = win.page.locator(".composer-media-menu");
    await menu.waitFor();
    const box = (await menu.boundingBox())!;
    const button = (await win.page.getByRole("button", { name: "Add Media" }).boundingBox())!;
    const card = (await win.page.locator(".window").boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(button.y);
    expect(box.y).toBeGreaterThanOrEqual(card.y);
    await win.page.getByRole("menuitem", { name: "Take Screenshot" }).click();
    await waitUntil(() => app!.callsOf("show_overlay_cmd").length === 1, "show_overlay_cmd");
  });

  it.each(["Control+Shift+N", "Control+Alt+n"])("%s keeps the chat", async (keys) => {
    const win = await openPopup(CHAT);
    await openCells(win);
    await win.page.locator(".composer-input").press(keys);
    // Keys are handled in order: once Escape has hidden the popup, the chord has been seen.
    await win.page.keyboard.press("Escape");
    await waitUntil(() => app!.callsOf("hide_main_window").length === 1, "hide_main_window");
    expect(await view(win)).toBe("chat");
    expect(await win.page.getByText("What is a cell?").count()).toBe(1);
  });
});
