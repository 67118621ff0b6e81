// The settings view in the notebook window, against the recording stand-in.
import type { Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, startApp, startBrowser, textsShown, waitUntil, watchTexts, type App, type Seed, type Win } from "./harness";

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

// The notebook listens for routes once it has mounted; events sent before
// that are lost.
async function toPreferences(a: App, win: Win): Promise<void> {
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "navigate"), "navigate listener");
  await a.emit("navigate", "preferences");
  await win.page.getByText("Primary Provider").waitFor();
}

async function openSettings(seed: Seed = {}, before?: (a: App) => void, options: { clock?: boolean } = {}): Promise<Win> {
  app = await startApp({ seed, clock: options.clock });
  before?.(app);
  const win = await app.open("notebook");
  await toPreferences(app, win);
  return win;
}

// Presses "Save keys" and waits until the button has said "✓ Saved", which
// it does for under two seconds (see watchTexts).
async function saveKeysAndSeeSaved(win: Win): Promise<void> {
  await watchTexts(win.page, ".st-save");
  await win.page.getByRole("button", { name: "Save keys" }).click();
  await waitUntil(() => textsShown(win.page, ".st-save"), 'the button\'s "✓ Saved"', {
    accept: (shown) => shown.includes("✓ Saved"),
  });
}

const emitted = (a: App, event: string) =>
  a.callsOf("event.emit").filter((c) => c.args.event === event).map((c) => c.args.payload);

const recorder = (page: Page, row: string) =>
  page.locator(".st-shortcut-row", { has: page.getByText(row, { exact: true }) }).locator(".st-recorder");

async function shortcutsTab(win: Win) {
  await win.page.locator('.st-tab[data-tab="shortcuts"]').click();
  await win.page.getByText("Capture + ask").waitFor();
}

describe("recording shortcuts", () => {
  it("records a chord for the capture shortcut and sends it with the stored quick-ask text", async () => {
    const win = await openSettings({ settings: { shortcut_quick_ask: "alt+q" } });
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await capture.click();
    await win.page.keyboard.press("Shift");
    expect(await capture.textContent()).toBe("Press keys...");
    await win.page.keyboard.press("Control+Shift+KeyA");
    await expect.poll(() => capture.textContent()).toBe("Ctrl+Shift+A");
    await waitUntil(() => app!.callsOf("update_global_shortcuts").length === 1, "update_global_shortcuts");
    expect(app!.callsOf("update_global_shortcuts")[0].args).toEqual({ newCapture: "ctrl+shift+a", newQuick: "alt+q" });
  });

  it.each([
    ["Escape cancels", ["Escape"], "Ctrl+Shift+Space", null],
    ["a bare letter is refused and recording goes on", ["KeyA"], "Press keys...", "System-wide shortcuts need Ctrl, Alt or Win, or a function key"],
    ["Shift with a letter is refused", ["Shift+KeyB"], "Press keys...", "System-wide shortcuts need Ctrl, Alt or Win, or a function key"],
    ["a function key alone is taken", ["F7"], "F7", null],
  ])("capture: %s", async (_name, keys, label, message) => {
    const win = await openSettings();
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await capture.click();
    for (const k of keys) await win.page.keyboard.press(k);
    await expect.poll(() => capture.textContent()).toBe(label);
    const alert = win.page.locator(".st-error");
    if (message) expect(await alert.textContent()).toBe(message);
    else expect(await alert.count()).toBe(0);
    const expected = label === "F7" ? 1 : 0;
    await waitUntil(() => app!.callsOf("update_global_shortcuts").length === expected, "calls");
    // Nothing more arrives afterwards.
    await app!.settle();
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(expected);
  });

  it("waits for the stored texts before recording, so the default never overwrites the other shortcut", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const win = await openSettings({ settings: { shortcut_quick_ask: "ctrl+alt+k" } }, (a) =>
      a.handle("get_shortcut_quick_ask", async () => {
        await gate;
        return "ctrl+alt+k";
      }),
    );
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    expect(await capture.isDisabled()).toBe(true);
    await capture.click({ force: true });
    await win.page.keyboard.press("Control+KeyJ");
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(0);
    release();
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await expect.poll(() => recorder(win.page, "Quick ask").textContent()).toBe("Ctrl+Alt+K");
    await capture.click();
    await win.page.keyboard.press("Control+KeyJ");
    await waitUntil(() => app!.callsOf("update_global_shortcuts").length === 1, "update_global_shortcuts");
    expect(app!.callsOf("update_global_shortcuts")[0].args).toEqual({ newCapture: "ctrl+j", newQuick: "ctrl+alt+k" });
  });

  it("puts the previous label back and shows the error when the native side refuses the shortcut", async () => {
    const win = await openSettings({ settings: { shortcut_capture: "ctrl+shift+x" } }, (a) =>
      a.handle("update_global_shortcuts", (args) => {
        throw `Invalid shortcut '${String(args.newCapture)}': unknown key "!"`;
      }),
    );
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.textContent()).toBe("Ctrl+Shift+X");
    await capture.click();
    await win.page.keyboard.press("Control+Shift+!");
    await expect.poll(() => win.page.locator(".st-error").textContent()).toBe(`Invalid shortcut 'ctrl+shift+!': unknown key "!"`);
    expect(await capture.textContent()).toBe("Ctrl+Shift+X");
    expect(win.console.some((l) => l.startsWith("Failed to update capture shortcut:"))).toBe(true);
  });

  it("stores the note-assistant shortcut and tells the other windows", async () => {
    const win = await openSettings();
    await shortcutsTab(win);
    const note = recorder(win.page, "AI Note Assistant");
    await expect.poll(() => note.isEnabled()).toBe(true);
    await note.click();
    await win.page.keyboard.press("Alt+KeyN");
    await waitUntil(() => emitted(app!, "shortcut-note-assistant-changed").length === 1, "event");
    expect(app!.store.settings.shortcut_note_assistant).toBe("alt+n");
    expect(emitted(app!, "shortcut-note-assistant-changed")).toEqual(["alt+n"]);
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(0);
  });

  it("ends the recording when the view is left", async () => {
    const win = await openSettings();
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await capture.click();
    await win.page.getByRole("button", { name: "Back" }).click();
    await win.page.getByText("All Notes").waitFor();
    await win.page.keyboard.press("Control+KeyM");
    await app!.settle();
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(0);
  });
});

describe("recording and leaving", () => {
  it("another tab ends the recording: keys typed there go into its fields", async () => {
    const win = await openSettings();
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await capture.click();
    await win.page.locator('.st-tab[data-tab="api"]').click();
    const field = win.page.getByLabel("Claude API Key");
    await field.click();
    await win.page.keyboard.type("sk-typed");
    await win.page.keyboard.press("Control+KeyK");
    await expect.poll(() => field.inputValue()).toBe("sk-typed");
    await shortcutsTab(win);
    expect(await capture.textContent()).toBe("Ctrl+Shift+Space");
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(0);
  });

  it("after Back the recorder takes no keys, also while the view is still fading out", async () => {
    const win = await openSettings();
    await shortcutsTab(win);
    const capture = recorder(win.page, "Capture + ask");
    await expect.poll(() => capture.isEnabled()).toBe(true);
    await capture.click();
    // Back, then a key in the very next task: the view's exit takes frames,
    // so it is still drawn when the key comes.
    const stillShown = await win.page.evaluate(async () => {
      document.querySelector<HTMLButtonElement>('button[aria-label="Back"]')!.click();
      await new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = r;
        c.port2.postMessage(0);
      });
      const shown = document.querySelector(".settings-view") !== null;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "m", code: "KeyM", ctrlKey: true, bubbles: true, cancelable: true }));
      return shown;
    });
    expect(stillShown).toBe(true);
    await win.page.getByText("All Notes").waitFor();
    await win.page.locator(".settings-view").waitFor({ state: "detached" });
    expect(app!.callsOf("update_global_shortcuts")).toHaveLength(0);
    expect(app!.store.settings.shortcut_capture).toBeUndefined();
  });
});

describe("start at login", () => {
  it("a late answer to the mount's question does not undo a toggle", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    let answered = false;
    const win = await openSettings({ autostart: false }, (a) =>
      a.handle("autostart.is-enabled", async () => {
        const was = a.store.autostart;
        await held;
        answered = true;
        return was;
      }),
    );
    await shortcutsTab(win);
    const toggle = win.page.getByRole("switch", { name: "Launch at login" });
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    expect(app!.store.autostart).toBe(true);
    release();
    await waitUntil(() => answered, "the late answer");
    // The answer has reached the page once a later call has come back.
    await win.page.evaluate(async () => {
      const zelu = (window as unknown as { webkit: { messageHandlers: { zelu: { postMessage(m: unknown): Promise<unknown> } } } }).webkit.messageHandlers.zelu;
      await zelu.postMessage({ kind: "invoke", cmd: "get_subjects", args: {} });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    });
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("shows the shell's answer and switches it off and on", async () => {
    const win = await openSettings({ autostart: true });
    await shortcutsTab(win);
    const toggle = win.page.getByRole("switch", { name: "Launch at login" });
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("false");
    expect(app!.store.autostart).toBe(false);
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    expect(app!.store.autostart).toBe(true);
  });
});

describe("saving keys", () => {
  const seed: Seed = { settings: { claude_key: "sk-ant-old", gemini_key: "AIza-old", openrouter_key: "sk-or-old" } };
  const keyCalls = (a: App) =>
    a.calls.filter((c) => /^set_(claude|gemini|openrouter)_key$/.test(c.name)).map((c) => [c.name, c.args.key]);

  it("saves only the changed fields, in order, then tells every window", async () => {
    const win = await openSettings(seed);
    await win.page.getByLabel("OpenRouter Key").fill("  sk-or-new ");
    await win.page.getByLabel("Claude API Key").fill("");
    await saveKeysAndSeeSaved(win);
    expect(keyCalls(app!)).toEqual([
      ["set_claude_key", ""],
      ["set_openrouter_key", "  sk-or-new "],
    ]);
    expect(emitted(app!, "settings-changed")).toHaveLength(1);
    await win.page.getByRole("button", { name: "Save keys" }).waitFor();
  });

  it.each([
    {
      name: "opened before the stored keys arrived",
      before: (a: App, gate: Promise<void>) =>
        a.handle("get_claude_key", async () => {
          const key = a.store.settings.claude_key;
          await gate;
          return key;
        }),
      after: async () => {},
      claude: "sk-ant-old",
    },
    {
      name: "a key changed in another window meanwhile",
      before: () => {},
      after: async (a: App) => {
        a.store.settings.claude_key = "sk-ant-other";
        await a.emit("settings-changed");
      },
      claude: "sk-ant-other",
    },
  ])("$name: the fields show the stored keys and Save writes only what was typed", async ({ before, after, claude }) => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const win = await openSettings(seed, (a) => before(a, gate));
    release();
    await expect.poll(() => win.page.getByLabel("Claude API Key").inputValue()).toBe("sk-ant-old");
    await after(app!);
    await expect.poll(() => win.page.getByLabel("Claude API Key").inputValue()).toBe(claude);
    expect(await win.page.getByLabel("OpenRouter Key").inputValue()).toBe("sk-or-old");
    await win.page.getByLabel("Gemini API Key").fill("AIza-new");
    await saveKeysAndSeeSaved(win);
    expect(keyCalls(app!)).toEqual([["set_gemini_key", "AIza-new"]]);
    expect(app!.store.settings.claude_key).toBe(claude);
    expect(app!.store.settings.openrouter_key).toBe("sk-or-old");
  });

  it("sends nothing when nothing changed, but still tells the windows", async () => {
    const win = await openSettings(seed);
    await saveKeysAndSeeSaved(win);
    expect(keyCalls(app!)).toEqual([]);
    expect(emitted(app!, "settings-changed")).toHaveLength(1);
  });

  it("stops at the first rejection, shows it, and still announces what was saved", async () => {
    const win = await openSettings(seed, (a) =>
      a.handle("set_gemini_key", () => {
        throw "Save failed: disk full";
      }),
    );
    await win.page.getByLabel("Claude API Key").fill("sk-ant-new");
    await win.page.getByLabel("Gemini API Key").fill("AIza-new");
    await win.page.getByLabel("OpenRouter Key").fill("sk-or-new");
    await win.page.getByRole("button", { name: "Save keys" }).click();
    await win.page.getByText("Save failed: disk full").waitFor();
    expect(keyCalls(app!)).toEqual([
      ["set_claude_key", "sk-ant-new"],
      ["set_gemini_key", "AIza-new"],
    ]);
    expect(app!.store.settings.claude_key).toBe("sk-ant-new");
    await waitUntil(() => emitted(app!, "settings-changed").length === 1, "settings-changed");
    expect(await win.page.getByRole("button", { name: "Save keys" }).isEnabled()).toBe(true);
    expect(await win.page.getByText("✓ Saved").count()).toBe(0);
  });

  it("announces nothing when the first setter fails", async () => {
    const win = await openSettings(seed, (a) =>
      a.handle("set_claude_key", () => {
        throw "Store error: locked";
      }),
    );
    await win.page.getByLabel("Claude API Key").fill("x");
    await win.page.getByLabel("OpenRouter Key").fill("y");
    await win.page.getByRole("button", { name: "Save keys" }).click();
    await win.page.getByText("Store error: locked").waitFor();
    await app!.settle();
    expect(keyCalls(app!)).toEqual([["set_claude_key", "x"]]);
    expect(emitted(app!, "settings-changed")).toHaveLength(0);
  });
});

describe("model lists", () => {
  it("keeps the answer for the newest key text only, and a pick is stored and announced", async () => {
    const pending: Array<{ key: string; route: Route }> = [];
    app = await startApp({ seed: { settings: { openrouter_key: "" } } });
    const win = await app.open("notebook");
    await win.page.route("https://openrouter.ai/**", (route) => {
      pending.push({ key: route.request().headers()["authorization"] ?? "", route });
    });
    await toPreferences(app, win);
    const field = win.page.getByLabel("OpenRouter Key");
    // One key at a time: the page drops the older request when the key
    // changes, so the second key waits until the first request is held here.
    await field.pressSequentially("a");
    await waitUntil(() => pending.length === 1, "the first request");
    await field.pressSequentially("b");
    await waitUntil(() => pending.length === 2, "two requests");
    expect(pending.map((p) => p.key)).toEqual(["Bearer a", "Bearer ab"]);
    await win.page.getByText("Loading models…").waitFor();
    const reply = (names: string[]) => ({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ data: names.map((n) => ({ id: `v/${n.toLowerCase()}`, name: n })) }),
    });
    await pending[1].route.fulfill(reply(["Newest", "Also new"]));
    await win.page.getByText("Newest").waitFor();
    await pending[0].route.fulfill(reply(["Stale"])).catch(() => {});
    await app!.settle();
    expect(await win.page.getByText("Stale").count()).toBe(0);
    expect(await win.page.locator(".st-picker-item").allTextContents()).toEqual(["Also new", "Newest"]);

    await win.page.getByPlaceholder("Search OpenRouter models…").fill("zzz");
    await win.page.getByText("No models found").waitFor();
    await win.page.getByPlaceholder("Search OpenRouter models…").fill("NEW");
    await win.page.locator(".st-picker-item", { hasText: "Newest" }).click();
    await waitUntil(() => emitted(app!, "settings-changed").length === 1, "settings-changed");
    expect(app.store.settings.openrouter_model).toBe("v/newest");
    await win.page.locator(".st-picker-item.on", { hasText: "Newest" }).waitFor();
  });

  it("asks nothing for a key of blanks", async () => {
    app = await startApp({ seed: { settings: { gemini_key: "" } } });
    const win = await app.open("notebook");
    let requests = 0;
    await win.page.route("https://generativelanguage.googleapis.com/**", (route) => {
      requests++;
      return route.fulfill({ status: 200, contentType: "application/json", body: "{}" });
    });
    await toPreferences(app, win);
    await win.page.getByLabel("Gemini API Key").fill("   ");
    await win.page.getByText("Enter a valid API key to load models").waitFor();
    expect(requests).toBe(0);
  });
});

describe("privacy", () => {
  it("says the data is stored here and leaves only with a request", async () => {
    const win = await openSettings();
    await win.page.locator('.st-tab[data-tab="privacy"]').click();
    const line = await win.page.locator(".st-privacy").textContent();
    expect(line).toContain("stored on this computer");
    expect(line).toContain("only when you ask");
    expect(line).not.toContain("stay on this computer");
  });
});

describe("theme", () => {
  it("applies the chosen theme here and in the popup", async () => {
    app = await startApp({ seed: { settings: { claude_key: "sk" } } });
    const popup = await app.open("main");
    const win = await app.open("notebook");
    await toPreferences(app, win);
    await win.page.locator('.st-tab[data-tab="appearance"]').click();
    await win.page.getByRole("button", { name: "Light Mode" }).click();
    const themeOf = (p: Page) => p.evaluate(() => document.documentElement.getAttribute("data-theme"));
    await expect.poll(() => themeOf(win.page)).toBe("light");
    await expect.poll(() => themeOf(popup.page)).toBe("light");
    expect(await win.page.locator(".st-theme.on").textContent()).toBe("Light Mode");
    await win.page.getByRole("button", { name: "Dark Mode" }).click();
    await expect.poll(() => themeOf(popup.page)).toBe("dark");
  });
});
