// Answer timings in Chromium with the real page and the recording stand-in:
//  - a 20 KB answer with math streamed in 500 chunks: the longest main-thread
//    task while it streams (a heartbeat's largest gap, and the longest task's
//    own CPU time in a trace of the page's tasks, which a loaded machine
//    inflates less), the scripting time, and whether the renderer's warm-up
//    was over, in short pieces, before the question was sent;
//  - a plot zoomed in and out: the time from the click to the next frame.
// Prints medians beside their goals; asserts nothing. With ZELU_BENCH_TRACE
// set to a folder, the first run's full traces are written there and their
// longest tasks are printed with where their time went.
import { afterAll, it } from "vitest";
import { join } from "node:path";
import { closeBrowser, startApp } from "../page/harness";
import { longestTaskCpu, startTrace, summarise } from "./longTasks";

const RUNS = Number(process.env.ZELU_BENCH_RUNS ?? 5);
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;
// A folder: the first run is traced, and its longest tasks are printed.
const TRACE = process.env.ZELU_BENCH_TRACE;

afterAll(closeBrowser);

function answer20k(): string {
  const parts: string[] = [];
  for (let i = 0; parts.join("\n\n").length < 20000; i++) {
    parts.push(
      `### Step ${i}\n\nBy the rule $\\frac{d}{dx} x^{${i + 2}} = ${i + 2}x^{${i + 1}}$ and $\\int_0^1 x^{${i}}\\,dx = \\frac{1}{${i + 1}}$ we get **${i}**.`,
      `$$\n\\sum_{k=1}^{${i + 3}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$`,
      `| n | value |\n|---|---|\n| ${i} | ${i * i} |`,
    );
  }
  return parts.join("\n\n").slice(0, 20000);
}

it("answer", async () => {
  const text = answer20k();
  const longest: number[] = [];
  const longestCpu: number[] = [];
  const scripting: number[] = [];
  const zoomFrames: number[] = [];
  // The renderer's warm-up: its longest piece, and how long before the
  // question was sent its last piece ended (negative: after).
  const warmStep: number[] = [];
  const warmLead: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await startApp({ seed: { settings: { claude_key: "sk-bench" } } });
    const win = await app.open("main");
    for (let j = 0; j < 200 && !win.calls().some((c) => c.name === "get_notes"); j++) await win.page.waitForTimeout(20);
    await win.page.waitForTimeout(300);
    app.handle("ask_ai_stream", app.streamReply(text, { chunks: 500, delayMs: 4 }));
    const cdp = await win.page.context().newCDPSession(win.page);
    await cdp.send("Performance.enable");
    const metric = async (name: string) =>
      ((await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name)?.value ?? 0) * 1000;

    await app.emit("navigate", "quick-ask");
    const input = win.page.locator(".composer-input");
    await input.waitFor();
    await input.fill("Derive these");
    // A heartbeat that notes its largest gap: the longest task it waited behind.
    await win.page.evaluate(() => {
      const w = window as unknown as { __gap: number; __beat: boolean };
      w.__gap = 0;
      w.__beat = true;
      const ch = new MessageChannel();
      let last = performance.now();
      ch.port1.onmessage = () => {
        const now = performance.now();
        w.__gap = Math.max(w.__gap, now - last);
        last = now;
        if (w.__beat) setTimeout(() => ch.port2.postMessage(0), 0);
      };
      ch.port2.postMessage(0);
    });
    const before = await metric("ScriptDuration");
    const sentAt = await win.page.evaluate(() => performance.now());
    const streamTrace = await startTrace(win.page, { tasksOnly: !(TRACE && run === 0) });
    await input.press("Enter");
    for (let j = 0; j < 6000 && app.store.messages.length < 2; j++) await win.page.waitForTimeout(20);
    await win.page.waitForTimeout(200);
    scripting.push((await metric("ScriptDuration")) - before);
    longest.push(await win.page.evaluate(() => {
      const w = window as unknown as { __gap: number; __beat: boolean };
      w.__beat = false;
      return w.__gap;
    }));
    const warm = await win.page.evaluate(() =>
      performance
        .getEntriesByType("measure")
        .filter((m) => m.name.startsWith("answer renderer warm-up: "))
        .map((m) => ({ end: m.startTime + m.duration, duration: m.duration })),
    );
    warmStep.push(warm.length ? Math.max(...warm.map((m) => m.duration)) : NaN);
    warmLead.push(warm.length ? sentAt - Math.max(...warm.map((m) => m.end)) : NaN);
    const streamEvents = await streamTrace.stop(TRACE && run === 0 ? join(TRACE, "stream.json") : undefined);
    longestCpu.push(longestTaskCpu(streamEvents));
    if (TRACE && run === 0) console.log(`stream, longest tasks:\n${summarise(streamEvents)}`);

    // A plot: zoom in and out, click to the next frame.
    app.handle("ask_ai_stream", app.streamReply("```plot\nequation: y = sin(x)*x^2/10 + tan(x/4)\n```"));
    const chat = win.page.locator(".composer-input");
    await chat.fill("plot");
    await chat.press("Enter");
    for (let j = 0; j < 500 && app.store.messages.length < 4; j++) await win.page.waitForTimeout(20);
    const plot = win.page.locator(".function-plot").last();
    await plot.waitFor();
    const zoomTrace = TRACE && run === 0 ? await startTrace(win.page) : null;
    for (let k = 0; k < 10; k++) {
      const label = k % 2 ? "Zoom Out" : "Zoom In";
      zoomFrames.push(
        await plot.locator(`button[title="${label}"]`).evaluate(
          (b: HTMLButtonElement) =>
            new Promise<number>((resolve) => {
              const t0 = performance.now();
              b.click();
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
            }),
        ),
      );
    }
    if (zoomTrace) console.log(`zoom, longest tasks:\n${summarise(await zoomTrace.stop(join(TRACE!, "zoom.json")), { tasks: 4 })}`);
    await app.close();
  }
  console.log(`answer bench (${RUNS} runs, medians)`);
  console.log(`  20 KB answer with math in 500 chunks: longest main-thread task ${fmt(median(longest))} (goal < 50 ms)`);
  console.log(`  20 KB answer with math in 500 chunks: longest main-thread task by its CPU time ${fmt(median(longestCpu))} (goal < 50 ms)`);
  console.log(`  20 KB answer with math in 500 chunks: scripting time ${fmt(median(scripting))}`);
  console.log(
    `  answer renderer warm-up: longest piece ${fmt(median(warmStep))} (goal < 50 ms), done ${fmt(median(warmLead))} before the question was sent (goal > 0)`,
  );
  console.log(`  plot (301 samples) zoom, click to next frame: ${fmt(median(zoomFrames))} (goal < 16 ms)`);
}, 600000);
