// Popup timings in Chromium with the real page and the recording stand-in:
//  - from the "navigate" event to the composer painted and focused;
//  - the main thread's time for one window-size cycle (grow, then shrink).
// Prints medians; asserts nothing.
import { afterAll, it } from "vitest";
import { closeBrowser, startApp, type Win } from "../page/harness";

const RUNS = Number(process.env.ZELU_BENCH_RUNS ?? 25);

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;

afterAll(closeBrowser);

// Dispatches "navigate" in the page and waits until the composer is focused
// and a frame with it has been produced.
async function navigateToComposer(win: Win, route: string): Promise<number> {
  return win.page.evaluate(async (route) => {
    const z = (window as unknown as { __ZELU__: { dispatchEvent(n: string, p: string): void } }).__ZELU__;
    const t0 = performance.now();
    z.dispatchEvent("navigate", JSON.stringify(route));
    await new Promise<void>((resolve) => {
      const poll = () => {
        const el = document.querySelector(".composer-input");
        if (el && document.activeElement === el) requestAnimationFrame(() => setTimeout(resolve, 0));
        else requestAnimationFrame(poll);
      };
      poll();
    });
    return performance.now() - t0;
  }, route);
}

async function toView(win: Win, route: string, view: string) {
  await win.page.evaluate((route) => {
    (window as unknown as { __ZELU__: { dispatchEvent(n: string, p: string): void } }).__ZELU__.dispatchEvent("navigate", JSON.stringify(route));
  }, route);
  await win.page.locator(`.window[data-view=${view}] .popup-view[data-popup-view=${view}]`).waitFor();
  await win.page.waitForTimeout(350);
}

it("popup", async () => {
  const app = await startApp({ seed: { settings: { claude_key: "sk-bench" } } });
  const win = await app.open("main");
  for (let i = 0; i < 100 && !win.calls().some((c) => c.name === "get_notes"); i++) await win.page.waitForTimeout(20);
  await win.page.waitForTimeout(300);

  const cold: number[] = [];
  const fromIdle: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    // A fresh popup page each time for the first showing (view "hidden").
    await win.page.reload();
    for (let j = 0; j < 100 && !(await win.page.evaluate(() => !!document.querySelector(".window"))); j++) await win.page.waitForTimeout(20);
    await win.page.waitForTimeout(300);
    cold.push(await navigateToComposer(win, "quick-ask"));
    await toView(win, "idle", "idle");
    fromIdle.push(await navigateToComposer(win, "quick-ask"));
  }

  // One size cycle: the composer grows by four lines and shrinks back.
  const cdp = await win.page.context().newCDPSession(win.page);
  await cdp.send("Performance.enable");
  // The renderer main thread's busy time, less the time spent answering the
  // benchmark's own DevTools commands.
  const taskTime = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
    return (metric("TaskDuration") - metric("DevToolsCommandDuration")) * 1000;
  };
  // The main thread's CPU time, which a busy machine does not inflate.
  const cpuTime = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return (metrics.find((m) => m.name === "ThreadTime")?.value ?? 0) * 1000;
  };
  const cycle: number[] = [];
  const cycleCpu: number[] = [];
  const idle: number[] = [];
  const input = win.page.locator(".composer-input");
  // The same wait with nothing happening: what the page costs at rest.
  for (let i = 0; i < RUNS; i++) {
    await win.page.waitForTimeout(400);
    const before = await taskTime();
    await win.page.waitForTimeout(1400);
    idle.push((await taskTime()) - before);
  }
  for (let i = 0; i < RUNS; i++) {
    await win.page.waitForTimeout(400);
    const before = await taskTime();
    const cpuBefore = await cpuTime();
    await input.evaluate((el: HTMLTextAreaElement) => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(el, "1\n2\n3\n4\n5");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await win.page.waitForTimeout(400);
    await input.evaluate((el: HTMLTextAreaElement) => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(el, "");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await win.page.waitForTimeout(600);
    cycle.push((await taskTime()) - before);
    cycleCpu.push((await cpuTime()) - cpuBefore);
  }
  const resizes = app.store.resizes.length;
  await app.close();

  console.log(`popup bench (${RUNS} runs, medians)`);
  console.log(`  navigate -> composer painted and focused, first showing: ${fmt(median(cold))}`);
  console.log(`  navigate -> composer painted and focused, from idle (0.2 s view exit): ${fmt(median(fromIdle))}`);
  console.log(`  one resize cycle (grow + shrink after 280 ms), main-thread task time: ${fmt(median(cycle))}`);
  console.log(`  one resize cycle, main-thread CPU time: ${fmt(median(cycleCpu))}`);
  console.log(`  the same 1.4 s at rest, main-thread task time: ${fmt(median(idle))}`);
  console.log(`  resize_main_window calls seen: ${resizes}`);
});
