// The built page in Chromium with a stand-in for the shell's bridge: each
// window label picks its root view, the bridge carries calls and events, and
// the page's content security policy holds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { waitUntil } from "./harness";
import { serveDist } from "./server";

const dist = process.env.ZELU_WEB_DIST ?? join(__dirname, "../../dist");

// The scripts the shell injects come from the native side itself.
function nativeScript(...args: string[]): string {
  const tool = process.env.ZELU_BRIDGE_SCRIPT_TOOL;
  if (!tool) throw new Error("ZELU_BRIDGE_SCRIPT_TOOL must name the built zelu_bridge_script_tool");
  return execFileSync(tool, args, { encoding: "utf8" });
}
const dispatch = (page: Page, name: string, payloadJson: string) => page.evaluate(nativeScript("event", name, payloadJson));
let context: BrowserContext;
let server: { url: string; close: () => Promise<void> };
let profile: string;

beforeAll(async () => {
  server = await serveDist(dist);
  profile = mkdtempSync(join(tmpdir(), "zelu-page-test-"));
  // A fresh, empty profile for every run.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Nothing leaves the machine: the typeface service and the model lists are refused.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
});

afterAll(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  console: string[];
  violations: () => Promise<string[]>;
  posted: () => Promise<Array<Record<string, unknown>>>;
}

// `label` null: no bridge at all (the page opened outside the shell).
// `hidden`: the page starts as the page of a hidden window does, until
// `show` maps its window.
async function open(
  label: string | null,
  route: string,
  replies: Record<string, string> = {},
  { hidden = false } = {},
): Promise<Opened> {
  const page = await context.newPage();
  const messages: string[] = [];
  page.on("console", (m) => messages.push(m.text()));
  if (hidden) {
    await page.addInitScript(() => {
      let isHidden = true;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => isHidden });
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (isHidden ? "hidden" : "visible") });
      (window as unknown as Record<string, unknown>).__show = () => {
        isHidden = false;
        document.dispatchEvent(new Event("visibilitychange"));
      };
    });
  }
  await page.addInitScript(() => {
    const violations: string[] = [];
    (window as unknown as Record<string, unknown>).__violations = violations;
    document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (label !== null) {
    await page.addInitScript(nativeScript("user-script", label));
    // The message handler's stand-in: records every message, answers from
    // `replies` (JSON text, "null" by default) and broadcasts emitted events
    // back to this window as the shell does.
    await page.addInitScript(
      ({ replies }) => {
        const w = window as unknown as Record<string, unknown>;
        const posted: unknown[] = [];
        w.__posted = posted;
        const zelu = w.__ZELU__ as { dispatchEvent(n: string, p: string): void };
        w.webkit = {
          messageHandlers: {
            zelu: {
              postMessage(m: { kind: string; cmd?: string; op?: string; args: Record<string, unknown> }) {
                posted.push(JSON.parse(JSON.stringify(m)));
                if (m.op === "event.emit") {
                  const { event, payload } = m.args as { event: string; payload: unknown };
                  setTimeout(() => zelu.dispatchEvent(event, JSON.stringify(payload)), 0);
                }
                const key = m.kind === "invoke" ? `invoke:${m.cmd}` : `op:${m.op}`;
                return Promise.resolve(key in replies ? replies[key] : "null");
              },
            },
          },
        };
      },
      { replies },
    );
  }
  await page.goto(server.url + route);
  return {
    page,
    console: messages,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    posted: () => page.evaluate(() => (window as unknown as { __posted?: Array<Record<string, unknown>> }).__posted ?? []),
  };
}

const KEYS = { "invoke:get_claude_key": '"sk-test"' };

describe("window routing", () => {
  it("label main shows the popup and stays hidden while a key is set", async () => {
    const w = await open("main", "/", KEYS);
    await w.page.waitForSelector(".window[data-view=hidden]", { state: "attached" });
    expect(await w.page.locator(".capture-overlay, .notebook-window").count()).toBe(0);
    await expect.poll(async () => (await w.posted()).some((m) => m.cmd === "get_notes")).toBe(true);
    const posted = await w.posted();
    expect(posted).toContainEqual({ kind: "invoke", cmd: "get_claude_key", args: {} });
    expect(posted.some((m) => m.op === "window.show")).toBe(false);

    // A native "navigate" event reaches the popup through the bridge.
    await expect.poll(async () => (await w.posted()).filter((m) => m.op === "event.listen").length).toBeGreaterThan(3);
    await dispatch(w.page, "navigate", '"idle"');
    await w.page.getByText("Zelu is ready").waitFor();
    expect(await w.page.locator(".window[data-view=idle] img[alt=Zelu]").getAttribute("src")).toBe("/Zelu_icon_new.png");
    expect(await w.violations()).toEqual([]);
    await w.page.close();
  });

  it("label main without any key shows itself for onboarding", async () => {
    const w = await open("main", "/");
    await w.page.waitForSelector(".window[data-view=onboarding]");
    await w.page.getByText("Welcome to Zelu").first().waitFor();
    await expect.poll(async () => (await w.posted()).some((m) => m.op === "window.show")).toBe(true);
    await w.page.close();
  });

  it("label overlay shows the capture overlay, even with a notebook address", async () => {
    const w = await open("overlay", "/#notebook");
    await w.page.waitForSelector(".capture-overlay");
    await w.page.getByText("Drag to select area ·").waitFor();
    expect(await w.page.locator(".window, .notebook-window").count()).toBe(0);
    // The overlay never carries the theme attribute.
    expect(await w.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBeNull();
    await w.page.close();
  });

  it("label notebook shows the notebook and turns its close request into hiding", async () => {
    const w = await open("notebook", "/#notebook", KEYS);
    await w.page.waitForSelector(".notebook-window .nb-side");
    await w.page.getByText("Select a note to view").waitFor();
    expect(await w.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    const listening = (event: string) => (m: Record<string, unknown>) => m.op === "event.listen" && (m.args as { event?: string }).event === event;
    await expect.poll(async () => (await w.posted()).some(listening("zelu://close-requested"))).toBe(true);
    await dispatch(w.page, "zelu://close-requested", "null");
    await expect.poll(async () => (await w.posted()).some((m) => m.op === "window.hide")).toBe(true);
    expect((await w.posted()).some((m) => m.op === "window.destroy")).toBe(false);
    await w.page.close();
  });

  it("a hidden notebook loads its view once first shown, and acts then on what it was sent while hidden", async () => {
    const note = { id: "n-hidden", type: "text", screenshot: null, text: "<p>Stored while hidden</p>", question: null,
      subject: null, source_app: null, created_at: 1_700_000_000_000, starred: false, title: "Stored while hidden",
      tags: null, format: "html", answer: null, related_notes: null };
    const w = await open("notebook", "/#notebook", { ...KEYS, "invoke:get_notes": JSON.stringify([note]), "invoke:get_note": JSON.stringify(note) }, { hidden: true });
    // The page runs (its theme is set) but mounts no view and reads nothing.
    await waitUntil(async () => (await w.page.evaluate(() => document.documentElement.getAttribute("data-theme"))) === "dark", "theme");
    await dispatch(w.page, "reload-notes", "null");
    await dispatch(w.page, "settings-changed", "null");
    await dispatch(w.page, "navigate", JSON.stringify(`select-note:${note.id}`));
    const viewCode = () => w.page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /NotebookWindow-/.test(n)));
    expect(await viewCode()).toEqual([]);
    expect(await w.page.locator("#root > *").count()).toBe(0);
    expect((await w.posted()).filter((m) => m.kind === "invoke").map((m) => m.cmd)).toEqual([]);

    await w.page.evaluate(() => (window as unknown as { __show(): void }).__show());
    await w.page.locator(`.nl-card.on[data-note-id="${note.id}"]`).waitFor();
    await w.page.locator(".md-body", { hasText: "Stored while hidden" }).waitFor();
    expect(await viewCode()).toHaveLength(1);
    const invoked = (await w.posted()).filter((m) => m.kind === "invoke").map((m) => m.cmd);
    expect(invoked).toContain("get_claude_key");
    expect(invoked).toContain("get_note");
    await w.page.close();
  });

  // The popup, hidden at start, mounts its view when it must show itself
  // (no key: onboarding; a capture handed to it), or else when first shown.
  it.each([
    ["without a key, for onboarding", {}, null, ".window[data-view=onboarding]"],
    ["for a capture handed to it", KEYS, ["screenshot-captured", JSON.stringify({ imageB64: "iVBORw0KGgo=", width: 4, height: 4 })], ".window[data-view=asking]"],
    ["once shown, taking the route sent while hidden", KEYS, ["navigate", '"idle"'], ".window[data-view=idle]"],
  ] as const)("a hidden popup mounts its view %s", async (_name, replies, event, selector) => {
    const w = await open("main", "/", replies, { hidden: true });
    await waitUntil(async () => (await w.page.evaluate(() => document.documentElement.getAttribute("data-theme"))) === "dark", "theme");
    await waitUntil(async () => (await w.posted()).some((m) => m.cmd === "get_active_provider"), "the start's settings read");
    if (event) await dispatch(w.page, event[0], event[1]);
    if (selector === ".window[data-view=idle]") {
      // Its view's code is loaded at idle, ahead of the first show.
      await waitUntil(async () => (await w.page.evaluate(() => performance.getEntriesByType("resource").some((e) => /PopupWindow-/.test(e.name)))), "the view's code loaded at idle");
      expect(await w.page.locator("#root > *").count()).toBe(0);
      expect((await w.posted()).some((m) => m.cmd === "get_notes")).toBe(false);
      await w.page.evaluate(() => (window as unknown as { __show(): void }).__show());
    }
    await w.page.waitForSelector(selector);
    await w.page.close();
  });

  it.each([
    ["/#overlay", ".capture-overlay"],
    ["/#notebook", ".notebook-window"],
    ["/", ".window"],
  ])("without the shell, %s falls back on the address", async (route, selector) => {
    const w = await open(null, route);
    await w.page.waitForSelector(selector, { state: "attached" });
    expect(w.console.some((t) => t.startsWith("Error getting webview label:"))).toBe(true);
    await w.page.close();
  });

  it("an unknown label with a plain address shows the popup", async () => {
    const w = await open("_keepalive", "/", KEYS);
    await w.page.waitForSelector(".window", { state: "attached" });
    expect(await w.page.locator(".capture-overlay, .notebook-window").count()).toBe(0);
    await w.page.close();
  });
});

describe("injected scripts", () => {
  it("the bridge globals cannot be replaced and event text never runs as code", async () => {
    const w = await open("main", "/", KEYS);
    await w.page.waitForSelector(".window", { state: "attached" });
    const replaced = await w.page.evaluate(() => {
      try {
        (window as unknown as Record<string, unknown>).__ZELU__ = { label: "notebook" };
      } catch {
        // strict-mode pages throw; either way the value must stay
      }
      return (window as unknown as { __ZELU__: { label: string } }).__ZELU__.label;
    });
    expect(replaced).toBe("main");
    await dispatch(w.page, 'x");window.__pwned=1;//', '"\u2028</script><img src=x onerror=window.__pwned=2>"');
    await dispatch(w.page, "navigate", '"idle\u2028"');
    expect(await w.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await w.page.close();
  });
});

describe("content security policy", () => {
  it("refuses inline script and foreign hosts, admits the model-list hosts", async () => {
    const w = await open("main", "/", KEYS);
    await w.page.waitForSelector(".window", { state: "attached" });
    const ran = await w.page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.append(s);
      const tryFetch = (u: string) => fetch(u).then(() => "ok", () => "failed");
      await tryFetch("https://example.com/collect");
      await tryFetch("https://openrouter.ai/api/v1/models");
      await tryFetch("https://generativelanguage.googleapis.com/v1beta/models?key=k");
      const img = new Image();
      img.src = "https://example.com/pixel.png";
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
    // The image's refusal comes last.
    const v = await waitUntil(() => w.violations(), "the image's refusal reported", {
      accept: (list) => list.some((x) => x.startsWith("img-src")),
    });
    expect(v.some((x) => x.startsWith("script-src"))).toBe(true);
    expect(v).toContain("connect-src https://example.com/collect");
    expect(v).toContain("img-src https://example.com/pixel.png");
    expect(v.some((x) => x.includes("openrouter.ai") || x.includes("generativelanguage"))).toBe(false);
    await w.page.close();
  });
});
