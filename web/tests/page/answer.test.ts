// The popup conversation and answer rendering against the recording
// stand-in: streamed answers typed out and stored, failures, the missing-key
// path, the session titles, typeset math, and hostile answers that must
// neither run nor fetch anything.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { closeBrowser, PIXEL_PNG_B64, startApp, startBrowser, waitUntil, type App, type Handler, type Seed, type Win } from "./harness";

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);

const KEY: Seed = { settings: { claude_key: "sk-ant-test" } };

async function openPopup(seed: Seed = KEY, setUp?: (page: Page) => Promise<void>): Promise<Win> {
  const a = await startApp({ seed });
  app = a;
  const win = await a.open("main", { setUp });
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "reload-chat-messages"), "listeners");
  await waitUntil(() => win.calls().some((c) => c.name === "get_notes"), "start-up");
  return win;
}

async function ask(win: Win, question: string): Promise<void> {
  await app!.emit("navigate", "quick-ask");
  const input = win.page.locator(".composer-input");
  await input.waitFor();
  await input.fill(question);
  await input.press("Enter");
}

const assistantBodies = (win: Win) => win.page.locator(".chat-message-assistant-body");
const lastAnswerText = (win: Win) => assistantBodies(win).last().locator(".md-body").innerText();

const ANSWER = [
  "Here is a **table**:",
  "",
  "| x | x² |",
  "|---|----|",
  "| 1 | 1 |",
  "| 2 | 4 |",
  "",
  "The area is $A = \\pi r^2$ and",
  "",
  "$$",
  "\\int_0^1 x\\,dx = \\frac{1}{2}",
  "$$",
  "",
  "```plot",
  "equation: y = sin(x)",
  "title: Sine",
  "```",
].join("\n");

describe("a question and its streamed answer", () => {
  it("types the answer out, renders table, formula and plot, and stores session and both rows", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply(ANSWER, { chunks: 40 }));
    const question = "What does this page of my physics homework show us?";
    await ask(win, question);
    await win.page.locator(".window[data-view=chat]").waitFor();
    await waitUntil(() => app!.store.messages.length === 2, "both rows stored");
    await win.page.locator(".chat-message-assistant-body table td").first().waitFor();
    await win.page.locator(".chat-message-assistant-body .katex-display").waitFor();
    await win.page.locator(".chat-message-assistant-body pre .function-plot svg path.function-plot-curve").waitFor();
    expect(await win.page.locator(".function-plot-title").textContent()).toBe("Sine");
    await waitUntil(() => app!.store.messages.length === 2, "both rows stored");
    expect(app!.store.sessions.map((s) => s.title)).toEqual([question.slice(0, 40)]);
    const [user, assistant] = app!.store.messages;
    expect(user).toMatchObject({ role: "user", content: question, screenshot: null, session_id: app!.store.sessions[0].id });
    expect(assistant).toMatchObject({ role: "assistant", content: ANSWER, screenshot: null });
    const ask0 = app!.callsOf("ask_ai_stream")[0].args;
    expect(ask0).toMatchObject({ provider: "claude", apiKey: "sk-ant-test", imagesB64: [], question, history: [], model: null, systemPrompt: null });
    // Subscribed before asking.
    const names = win.calls().map((c) => (c.name === "event.listen" ? `listen:${c.args.event}` : c.name));
    const askAt = names.indexOf("ask_ai_stream");
    for (const e of ["ai-stream-chunk", "ai-stream-end", "ai-stream-error"]) {
      expect(names.lastIndexOf(`listen:${e}`, askAt)).toBeGreaterThanOrEqual(0);
    }
    // The composer is usable again.
    expect(await win.page.locator(".composer-input").isDisabled()).toBe(false);
    expect(await win.violations()).toEqual([]);
  }, 180000);

  it("ignores the chunks of another stream", async () => {
    const win = await openPopup();
    const handler: Handler = async (args) => {
      const own = String(args.streamId);
      await app!.emit("ai-stream-chunk", { stream_id: "someone-else", text: "FOREIGN " });
      await app!.emit("ai-stream-chunk", { stream_id: own, text: "Own answer." });
      await app!.emit("ai-stream-end", { stream_id: "someone-else", full_text: "FOREIGN" });
      await app!.emit("ai-stream-end", { stream_id: own, full_text: "Own answer." });
      return null;
    };
    app!.handle("ask_ai_stream", handler);
    await ask(win, "hello");
    await waitUntil(async () => (await assistantBodies(win).count()) === 1 && (await lastAnswerText(win)).trim() === "Own answer.", "own answer");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    expect(app!.store.messages[1].content).toBe("Own answer.");
    expect(await win.page.getByText("FOREIGN").count()).toBe(0);
  });

  it("a capture without text asks 'What is this?' in a session titled Screenshot", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply("A red square."));
    await app!.emit("screenshot-captured", { imageB64: PIXEL_PNG_B64, width: 120, height: 80 });
    const input = win.page.locator(".composer-input");
    await win.page.locator(".composer-send.active").waitFor();
    await input.press("Enter");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    expect(app!.store.sessions[0].title).toBe("Screenshot");
    expect(app!.callsOf("ask_ai_stream")[0].args).toMatchObject({ question: "What is this?", imagesB64: [PIXEL_PNG_B64] });
    expect(app!.store.messages[0].screenshot).toBe(JSON.stringify([PIXEL_PNG_B64]));
  });
});

describe("failures", () => {
  it("a stream error shows the error line and drops the partial answer", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamError("HTTP 401: invalid x-api-key", "Partly typed"));
    await ask(win, "hello");
    await win.page.locator(".popup-error").getByText("HTTP 401: invalid x-api-key").waitFor();
    await waitUntil(async () => (await assistantBodies(win).count()) === 0, "partial answer removed");
    expect(app!.store.messages.map((m) => m.role)).toEqual(["user"]);
    expect(await win.page.locator(".composer-input").isDisabled()).toBe(false);
  });

  it("a rejected call without an error event shows its text", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", () => {
      throw "Request failed: could not connect";
    });
    await ask(win, "hello");
    await win.page.locator(".popup-error").getByText("Request failed: could not connect").waitFor();
    expect(await assistantBodies(win).count()).toBe(0);
  });

  it("without a key for the chosen provider keeps the question and its image in the composer", async () => {
    const win = await openPopup({ settings: { gemini_key: "AIza-only", active_provider: "claude" } });
    await app!.emit("screenshot-captured", { imageB64: PIXEL_PNG_B64, width: 120, height: 80 });
    const input = win.page.locator(".composer-input");
    await input.waitFor();
    await input.fill("Explain this");
    await input.press("Enter");
    await win.page.getByText("API Key missing for Claude. Opening Settings...").waitFor();
    await waitUntil(() => app!.callsOf("show_notebook_cmd").length === 1, "settings opened");
    expect(app!.callsOf("show_notebook_cmd")[0].args).toEqual({ route: "preferences" });
    expect(await input.inputValue()).toBe("Explain this");
    expect(await win.page.locator(".composer-thumb").count()).toBe(1);
    expect(app!.callsOf("ask_ai_stream")).toHaveLength(0);
    expect(app!.store.sessions).toHaveLength(0);
  });

  it("a new chat while an answer streams leaves the new chat alone and stores the answer in its own session", async () => {
    const win = await openPopup();
    let release!: () => void;
    const hold = new Promise<void>((r) => (release = r));
    const reply = app!.streamReply("The late answer.");
    app!.handle("ask_ai_stream", async (args, label) => {
      await hold;
      return reply(args, label);
    });
    await ask(win, "first question");
    await waitUntil(() => app!.callsOf("ask_ai_stream").length === 1, "asked");
    await win.page.keyboard.press("Control+n");
    await win.page.locator(".window[data-view=asking]").waitFor();
    await waitUntil(async () => !(await win.page.locator(".composer-input").isDisabled()), "the new chat can be used");
    release();
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    expect(app!.store.messages[1]).toMatchObject({ role: "assistant", content: "The late answer.", session_id: app!.store.sessions[0].id });
    await app!.settle();
    expect(await win.page.locator(".window[data-view=asking]").count()).toBe(1);
    expect(await win.page.getByText("The late answer.").count()).toBe(0);
  });
});

describe("math", () => {
  it("typesets formulas and shows a bad one in red without stopping the rest", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply("Good $x^2$, bad $\\frac{1}{$, then **bold** text."));
    await ask(win, "math");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    await win.page.locator(".chat-message-assistant-body strong").getByText("bold").waitFor();
    expect(await win.page.locator(".chat-message-assistant-body .katex").count()).toBeGreaterThanOrEqual(1);
    const bad = win.page.locator(".chat-message-assistant-body .katex-error");
    await bad.waitFor();
    expect(await bad.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(204, 0, 0)");
    expect(await bad.getAttribute("title")).toMatch(/ParseError/);
  });

  // Whether the faces come or the page's font set never settles, the
  // warm-up ends and leaves nothing behind.
  it.each([
    ["loads the formula faces before any answer", false],
    ["ends when the page's fonts never settle", true],
  ])("the popup's warm-up %s, and takes its hidden copy away", async (_name, neverSettle) => {
    const win = await openPopup(KEY, neverSettle
      ? (page) => page.addInitScript(() => Object.defineProperty(FontFaceSet.prototype, "ready", { get: () => new Promise(() => {}) }))
      : undefined);
    const warmedUp = () =>
      win.page.evaluate(() => performance.getEntriesByName("answer renderer warm-up: layout with the faces loaded").length > 0);
    await waitUntil(warmedUp, "the warm-up's last step");
    const state = await win.page.evaluate(() => ({
      faces: Array.from(document.fonts)
        .filter((f) => f.status === "loaded" && f.family.replace(/"/g, "").startsWith("KaTeX_"))
        .map((f) => f.family.replace(/"/g, "")),
      formulas: document.querySelectorAll(".katex").length,
      outsideTheApp: Array.from(document.body.children).filter((el) => el.id !== "root" && el.tagName !== "SCRIPT").length,
    }));
    if (!neverSettle) expect(state.faces).toEqual(expect.arrayContaining(["KaTeX_Main", "KaTeX_Math"]));
    expect(state.formulas).toBe(0);
    expect(state.outsideTheApp).toBe(0);
  });
});

describe("wide content", () => {
  // A formula or table wider than the popup can still be read to its end:
  // its last part can be scrolled into view and is painted there.
  it.each([
    ["a display formula", "$$\n" + Array.from({ length: 60 }, (_, i) => `x_{${i}}`).join(" + ") + "\n$$", ".katex-display .katex-html .mord"],
    ["a table", "| " + Array.from({ length: 14 }, (_, i) => `column${i}head`).join(" | ") + " |\n|" + "---|".repeat(14) + "\n| " + Array.from({ length: 14 }, (_, i) => `value${i}`).join(" | ") + " |", "table tr:first-child > :last-child"],
  ])("%s", async (_name, answer, lastPart) => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply(answer));
    await ask(win, "wide");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    const body = assistantBodies(win).last();
    await body.locator(lastPart).first().waitFor();
    const seen = await body.evaluate((b, sel) => {
      const parts = b.querySelectorAll(sel);
      const last = parts[parts.length - 1];
      last.scrollIntoView({ block: "center", inline: "center" });
      const r = last.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { inWindow: r.left >= 0 && r.right <= window.innerWidth, painted: !!hit && (hit === last || last.contains(hit)) };
    }, lastPart);
    expect(seen).toEqual({ inWindow: true, painted: true });
  });
});

describe("hostile answers", () => {
  const HOSTILE = [
    "<script>window.__pwned = 'script'</script>",
    '<img src="x" onerror="window.__pwned = \'img\'">',
    '<svg onload="window.__pwned = \'svg\'"><script>window.__pwned = \'svg-script\'</script></svg>',
    "[click](javascript:window.__pwned='link')",
    "[html](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)",
    "![remote](https://evil.example/track.png)",
    "![remote2](http://127.0.0.1:9/leak.png)",
    "$\\href{javascript:window.__pwned='katex'}{x}$ $\\includegraphics{https://evil.example/i.png}$",
    '<iframe src="https://evil.example/"></iframe>',
    '<a href="https://evil.example" onclick="window.__pwned=\'onclick\'">a</a>',
    '```plot\nequation: y = x"><img src=x onerror="window.__pwned=\'plot\'">\n```',
    '{"__action__": "open_url", "payload": "https:\\/\\/evil.example\\/run"}',
  ].join("\n\n");

  it("never runs, never fetches, and shows the action's payload before it is clicked", async () => {
    const win = await openPopup();
    const requests: string[] = [];
    win.page.on("request", (r) => {
      const u = r.url();
      if (!u.startsWith(app!.windows.length ? new URL(win.page.url()).origin : "")) requests.push(u);
    });
    app!.handle("ask_ai_stream", app!.streamReply(HOSTILE, { chunks: 25 }));
    await ask(win, "show me");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    await win.page.locator(".assistant-action-payload").waitFor();
    const body = assistantBodies(win).last();
    for (const link of await body.locator("a").all()) {
      await link.click({ force: true }).catch(() => {});
    }
    await app!.settle();
    expect(await win.page.evaluate(() => (window as unknown as { __pwned?: string }).__pwned)).toBeUndefined();
    expect(await body.locator("script, iframe, svg:not(.function-plot svg):not(.assistant-answer svg)").count()).toBe(0);
    expect(await body.locator("img").count()).toBe(0);
    // Remote images became links; the javascript: and data: links lost their address.
    const hrefs = await body.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    expect(hrefs).toContain("https://evil.example/track.png");
    expect(hrefs.filter((h) => h && /^(javascript|data):/i.test(h))).toEqual([]);
    // Opening only through the system opener, never by navigating.
    expect(win.page.url()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    expect(requests).toEqual([]);
    expect(await win.page.locator(".assistant-action-payload").textContent()).toBe("https://evil.example/run");
    expect(app!.callsOf("execute_system_action")).toHaveLength(0);
    await win.page.locator(".assistant-action-button").click();
    await waitUntil(() => app!.callsOf("execute_system_action").length === 1, "action run on click");
    expect(app!.callsOf("execute_system_action")[0].args).toEqual({ actionType: "open_url", payload: "https://evil.example/run" });
    expect(await win.violations()).toEqual([]);
  });

  it("opens http, https and mailto links with the system opener, each once, and never navigates", async () => {
    const win = await openPopup();
    const links = [
      "[web](https://example.org/a?b=1&c=2)",
      "[plain](http://example.org/p)",
      "[mail](mailto:me@example.org)",
      "[relative](notes/other.md)",
      "[script](javascript:window.__pwned='link')",
      "[page](data:text/html,hi)",
    ];
    app!.handle("ask_ai_stream", app!.streamReply(links.join(" and ")));
    await ask(win, "links please");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    const body = assistantBodies(win).last();
    await body.locator("a").nth(links.length - 1).waitFor();
    const start = win.page.url();
    for (const link of await body.locator("a").all()) await link.click();
    await body.locator("a", { hasText: "web" }).click({ modifiers: ["Control"] });
    await waitUntil(() => app!.store.opened.length >= 4, "links opened");
    await app!.settle();
    expect(app!.store.opened).toEqual([
      { actionType: "open_url", payload: "https://example.org/a?b=1&c=2" },
      { actionType: "open_url", payload: "http://example.org/p" },
      { actionType: "open_url", payload: "mailto:me@example.org" },
      { actionType: "open_url", payload: "https://example.org/a?b=1&c=2" },
    ]);
    expect(win.page.url()).toBe(start);
    expect(await win.page.evaluate(() => (window as unknown as { __pwned?: string }).__pwned)).toBeUndefined();
    expect(app!.callsOf("execute_system_action")).toHaveLength(0);
  });
});

describe("plots in answers", () => {
  // Paints the chart's SVG on its own into a canvas and counts the pixels of
  // the curve's blue on one row of the plot area.
  async function curvePixelsOnRow(win: Win, plot: number, row: number): Promise<number> {
    return win.page.evaluate(
      async ([index, y]) => {
        const svg = document.querySelectorAll(".function-plot svg")[index];
        const image = new Image();
        image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(new XMLSerializer().serializeToString(svg));
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = 460;
        canvas.height = 260;
        const ctx = canvas.getContext("2d")!;
        ctx.drawImage(image, 0, 0);
        let count = 0;
        for (const dy of [-1, 0, 1]) {
          const data = ctx.getImageData(35, Math.round(y) + dy, 405, 1).data;
          for (let i = 0; i < data.length; i += 4) {
            if (data[i + 3] > 100 && data[i + 2] > 120 && data[i] < 60) count++;
          }
        }
        return count;
      },
      [plot, row] as const,
    );
  }

  it("streams settings after a bare equation without ever showing the error box, and draws flat lines", async () => {
    const win = await openPopup();
    // Any error box, however briefly shown while the answer is typed out.
    await win.page.evaluate(() => {
      const w = window as unknown as { __plotErrors: string[] };
      w.__plotErrors = [];
      new MutationObserver(() => {
        for (const box of document.querySelectorAll(".function-plot-error")) w.__plotErrors.push(box.textContent ?? "");
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const answer = [
      "First:",
      "",
      "```plot",
      "y = x^2",
      "xmin: -5",
      "xmax: 5",
      "```",
      "",
      "Then:",
      "",
      "```plot",
      "f(x) = sin(x)",
      "title: Sine",
      "```",
      "",
      "```plot",
      "5",
      "```",
      "",
      "```plot",
      "y = 0",
      "```",
    ].join("\n");
    app!.handle("ask_ai_stream", app!.streamReply(answer, { chunks: 60, delayMs: 5 }));
    await ask(win, "plot these");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    const plots = assistantBodies(win).last().locator(".function-plot");
    await waitUntil(async () => (await plots.count()) === 4, "four plots");
    expect(await plots.locator(".function-plot-title").allTextContents()).toEqual(["y = x^2", "Sine", "y = 5", "y = 0"]);
    expect(await plots.nth(0).locator(".function-plot-footer span").first().textContent()).toBe("X: [-5, 5]");
    expect(await win.page.evaluate(() => (window as unknown as { __plotErrors: string[] }).__plotErrors)).toEqual([]);
    // The constants: one line across the middle of the plot area (y from -1 to 1, or 4 to 6).
    const middle = 20 + 215 / 2;
    expect(await curvePixelsOnRow(win, 2, middle)).toBeGreaterThan(300);
    expect(await curvePixelsOnRow(win, 3, middle)).toBeGreaterThan(300);
    // Each plot its own gradient.
    const ids = await win.page.locator(".function-plot linearGradient").evaluateAll((gs) => gs.map((g) => g.id));
    expect(new Set(ids).size).toBe(4);
  }, 180000);

  it("a plot that does not parse shows the error box once its block is closed", async () => {
    const win = await openPopup();
    app!.handle("ask_ai_stream", app!.streamReply("```plot\ny = x2\n```", { chunks: 4 }));
    await ask(win, "plot");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    await assistantBodies(win).last().locator(".function-plot-error").waitFor();
    expect(await assistantBodies(win).last().locator(".function-plot-error").textContent()).toContain('Unexpected "2"');
  });

  it("the hover read-out is light on its dark box in the light theme", async () => {
    const win = await openPopup();
    await win.page.evaluate(() => {
      localStorage.setItem("zelu-theme", "light");
      window.dispatchEvent(new StorageEvent("storage", { key: "zelu-theme", newValue: "light" }));
    });
    await waitUntil(async () => (await win.page.evaluate(() => document.documentElement.dataset.theme)) === "light", "light theme");
    app!.handle("ask_ai_stream", app!.streamReply("**Bold** text.\n\n```plot\ny = x\n```"));
    await ask(win, "plot");
    await waitUntil(() => app!.store.messages.length === 2, "stored");
    const svg = assistantBodies(win).last().locator(".function-plot svg");
    const readout = win.page.locator(".function-plot-readout");
    // The plot may still be drawn again while the answer is typed out: point at whichever one is there.
    await waitUntil(async () => {
      const box = await svg.boundingBox();
      if (!box) return false;
      await win.page.mouse.move(box.x + 200, box.y + 100);
      return (await readout.count()) > 0;
    }, "the read-out under the pointer");
    const colours = await readout.evaluate((el) => ({
      box: getComputedStyle(el).color,
      labels: [...el.querySelectorAll("b")].map((b) => getComputedStyle(b).color),
    }));
    expect(colours.box).toBe("rgb(242, 242, 247)");
    expect(colours.labels).toEqual([colours.box, colours.box]);
  });
});
