// The capture overlay against the recording stand-in: the rectangle in
// physical pixels, the announcement to all windows, and the cancel paths.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, PIXEL_PNG_B64, startApp, startBrowser, waitUntil, type App, type Win } from "./harness";

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);

// A test whose app has a clock of its own starts a browser of its own.
const CLOCKED_TEST_MS = 180_000;
// Past every timer of a cancel or a capture.
const LATER_MS = 1000;

async function openOverlay(scale = 1, options: { clock?: boolean } = {}): Promise<{ a: App; win: Win }> {
  const a = await startApp(options);
  app = a;
  const win = await a.open("overlay", { viewport: { width: 800, height: 600 }, deviceScaleFactor: scale });
  await win.page.locator(".capture-overlay").waitFor();
  await waitUntil(() => win.calls().some((c) => c.name === "event.listen" && c.args.event === "show-overlay"), "show-overlay listener");
  return { a, win };
}

async function drag(win: Win, from: [number, number], to: [number, number]): Promise<void> {
  await win.page.mouse.move(...from);
  await win.page.mouse.down();
  await win.page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await win.page.mouse.move(...to);
  await win.page.mouse.up();
}

const emitted = (a: App, event: string) => a.callsOf("event.emit").filter((c) => c.args.event === event).map((c) => c.args.payload);

describe("capture overlay", () => {
  it("at a pixel ratio of 1.5 captures the physical rectangle and announces the CSS size", async () => {
    const { a, win } = await openOverlay(1.5);
    await drag(win, [302, 132], [101, 33]);
    await waitUntil(() => a.callsOf("show_main_window_cmd").length === 1, "popup shown");
    expect(a.callsOf("hide_overlay_cmd")).toHaveLength(1);
    expect(a.callsOf("capture_region").map((c) => c.args)).toEqual([{ x: 152, y: 50, width: 302, height: 149 }]);
    expect(emitted(a, "screenshot-captured")).toEqual([{ imageB64: PIXEL_PNG_B64, width: 201, height: 99 }]);
    expect(a.callsOf("show_main_window_cmd").map((c) => c.args)).toEqual([{ route: "asking" }]);
    const order = a.calls.map((c) => (c.name === "event.emit" ? `emit:${c.args.event}` : c.name)).filter((n) =>
      ["hide_overlay_cmd", "capture_region", "emit:screenshot-captured", "show_main_window_cmd"].includes(n),
    );
    expect(order).toEqual(["hide_overlay_cmd", "capture_region", "emit:screenshot-captured", "show_main_window_cmd"]);
    expect(await win.violations()).toEqual([]);
  });

  it("a click, a drag of 9 by 300 and Escape cancel; Escape twice cancels once", async () => {
    const { a, win } = await openOverlay(1, { clock: true });
    await drag(win, [200, 200], [200, 200]);
    await waitUntil(() => a.callsOf("cancel_overlay_cmd").length === 1, "cancel after a click");
    await a.emit("show-overlay", null);
    await drag(win, [100, 100], [109, 400]);
    await waitUntil(() => a.callsOf("cancel_overlay_cmd").length === 2, "cancel after a thin drag");
    await a.emit("show-overlay", null);
    // The second Escape comes while the first cancel fades out: from here the
    // page's timers move only with the test's clock.
    await win.page.clock.pauseAt((await win.page.evaluate(() => Date.now())) + 60_000);
    await win.page.keyboard.press("Escape");
    await win.page.clock.runFor(100);
    await win.page.keyboard.press("Escape");
    await win.page.clock.runFor(LATER_MS);
    await waitUntil(() => a.callsOf("cancel_overlay_cmd").length, "cancel after Escape", { accept: (n) => n >= 3 });
    await win.page.clock.runFor(LATER_MS);
    await a.settle();
    expect(a.callsOf("cancel_overlay_cmd")).toHaveLength(3);
    expect(a.callsOf("capture_region")).toHaveLength(0);
    expect(emitted(a, "screenshot-captured")).toEqual([]);
  }, CLOCKED_TEST_MS);

  it("ignores presses while a cancel fades out", async () => {
    const { a, win } = await openOverlay(1, { clock: true });
    // The drag comes while the cancel fades out: from here the page's timers
    // move only with the test's clock.
    await win.page.clock.pauseAt((await win.page.evaluate(() => Date.now())) + 60_000);
    await win.page.keyboard.press("Escape");
    await drag(win, [100, 100], [300, 300]);
    await win.page.clock.runFor(LATER_MS);
    await waitUntil(() => a.callsOf("cancel_overlay_cmd").length, "cancel", { accept: (n) => n >= 1 });
    await win.page.clock.runFor(LATER_MS);
    await a.settle();
    expect(a.callsOf("cancel_overlay_cmd")).toHaveLength(1);
    expect(a.callsOf("hide_overlay_cmd")).toHaveLength(0);
    expect(a.callsOf("capture_region")).toHaveLength(0);
  }, CLOCKED_TEST_MS);

  it("a focus that comes back during a cancel's fade-out does not keep the overlay up", async () => {
    const { a, win } = await openOverlay(1, { clock: true });
    // The focus comes while the cancel fades out: from here the page's timers
    // move only with the test's clock.
    await win.page.clock.pauseAt((await win.page.evaluate(() => Date.now())) + 60_000);
    await win.page.keyboard.press("Escape");
    await win.page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await win.page.clock.runFor(LATER_MS);
    await waitUntil(() => a.callsOf("cancel_overlay_cmd").length, "cancel after Escape and a focus", { accept: (n) => n >= 1 });
    await win.page.locator(".capture-hint").waitFor();
    await win.page.clock.runFor(LATER_MS);
    await a.settle();
    expect(a.callsOf("cancel_overlay_cmd")).toHaveLength(1);
  }, CLOCKED_TEST_MS);

  it("a right press drags a rectangle and opens no menu", async () => {
    const { a, win } = await openOverlay();
    await win.page.evaluate(() => {
      const w = window as unknown as { __menus: boolean[] };
      w.__menus = [];
      window.addEventListener("contextmenu", (e) => w.__menus.push(e.defaultPrevented));
    });
    await win.page.mouse.move(100, 100);
    await win.page.mouse.down({ button: "right" });
    await win.page.mouse.move(200, 180);
    expect(await win.page.locator(".capture-selection").count()).toBe(1);
    await win.page.mouse.up({ button: "right" });
    await waitUntil(() => a.callsOf("capture_region").length === 1, "capture");
    expect(a.callsOf("capture_region")[0].args).toEqual({ x: 100, y: 100, width: 100, height: 80 });
    const menus = await win.page.evaluate(() => (window as unknown as { __menus: boolean[] }).__menus);
    expect(menus.length).toBeGreaterThan(0);
    expect(menus.every((prevented) => prevented)).toBe(true);
  });

  it("a cancel from an earlier showing neither hides nor resets a newer one", async () => {
    const { a, win } = await openOverlay(1, { clock: true });
    // Shown again before the fade ends; the user starts a new rectangle. From
    // here the page's timers move only with the test's clock.
    await win.page.clock.pauseAt((await win.page.evaluate(() => Date.now())) + 60_000);
    await win.page.keyboard.press("Escape");
    await a.emit("show-overlay", null);
    await win.page.mouse.move(100, 100);
    await win.page.mouse.down();
    await win.page.mouse.move(250, 220);
    await win.page.clock.runFor(LATER_MS);
    await a.settle();
    expect(a.callsOf("cancel_overlay_cmd")).toHaveLength(0);
    expect(await win.page.locator(".capture-selection").count()).toBe(1);
    await win.page.clock.resume();
    await win.page.mouse.move(300, 300);
    await win.page.mouse.up();
    await waitUntil(() => a.callsOf("capture_region").length === 1, "capture");
    expect(a.callsOf("capture_region")[0].args).toEqual({ x: 100, y: 100, width: 200, height: 200 });
  }, CLOCKED_TEST_MS);

  it("a failed capture announces nothing and still brings up the popup", async () => {
    const { a, win } = await openOverlay();
    a.handle("capture_region", () => {
      throw "No matching screen found";
    });
    await drag(win, [10, 10], [110, 110]);
    await waitUntil(() => a.callsOf("show_main_window_cmd").length === 1, "popup shown");
    expect(emitted(a, "screenshot-captured")).toEqual([]);
    expect(win.console.some((l) => l.includes("Capture failed:") && l.includes("No matching screen found"))).toBe(true);
    // The next showing starts clean.
    await a.emit("show-overlay", null);
    await win.page.locator(".capture-hint").waitFor();
    expect(await win.page.locator(".capture-selection").count()).toBe(0);
  });

  it("shows the size label only for selections wider than 60 px, nothing at 2 px", async () => {
    const { win } = await openOverlay();
    await win.page.mouse.move(100, 100);
    await win.page.mouse.down();
    await win.page.mouse.move(140, 150);
    expect(await win.page.locator(".capture-selection").count()).toBe(1);
    expect(await win.page.locator(".capture-size").count()).toBe(0);
    await win.page.mouse.move(420, 300);
    expect(await win.page.locator(".capture-size").textContent()).toBe("320 × 200");
    await win.page.mouse.move(102, 300);
    expect(await win.page.locator(".capture-selection").count()).toBe(0);
  });
});
