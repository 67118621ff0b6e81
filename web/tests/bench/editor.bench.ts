// The note editor with a large note in the built page (Chromium): time to
// interactive when it opens, time until every formula and plot is drawn,
// keystroke to painted frame, the longest main-thread task while saving
// during typing, a click into another paragraph and focusing the editor
// again, each to painted frame. The note and the page-side timing are those
// of the real program's benchmark (bench/editor). Prints medians; asserts
// nothing about time.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, it } from "vitest";
import { bigNote } from "../../../bench/editor/big_note.mjs";
import { startApp, type App } from "../page/harness";

const RUNS = Number(process.env.EDITOR_BENCH_RUNS ?? 9);
const KEYS = Number(process.env.EDITOR_BENCH_KEYS ?? 200);
const CLICKS = 40;
const FOCUSES = 10;
const PROBE = readFileSync(join(__dirname, "../../../bench/editor/probe.js"), "utf8");
// The last paragraph of the note: once it is in the editor the note is.
const MARKER = "Paragraph 199 ";

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pct = (v: number[], p: number) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor((v.length * p) / 100))];

let app: App | null = null;
afterAll(async () => app?.close());

type Bench = {
  open(id: string, marker: string): Promise<{ interactive: number; rendered: number; arrived: number }>;
  watchKeys(): void;
  keys(): number[];
  watchClicks(): Promise<boolean>;
  clickPoint(i: number): [number, number];
  clickMisses(): number;
  refocus(): Promise<number>;
  clicks(): number[];
};

it("note editor with a 300 KB note", async () => {
  const text: string = bigNote();
  app = await startApp({ seed: { notes: [{ id: "big", title: "Big", text }, { id: "small", title: "Small", text: "<p>x</p>" }] } });
  const win = await app.open("notebook", { hash: "notebook", viewport: { width: 1400, height: 900 } });
  await win.page.waitForSelector(".nb");
  await win.page.evaluate(PROBE);
  const interactive: number[] = [];
  const rendered: number[] = [];
  const arrived: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    await app.emit("navigate", "select-note:small");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent?.startsWith("x"));
    const t = await win.page.evaluate((marker) => {
      const b = (window as unknown as { __editorBench: Bench }).__editorBench;
      return b.open("big", marker);
    }, MARKER);
    interactive.push(t.interactive);
    rendered.push(t.rendered);
    arrived.push(t.arrived);
  }
  console.log(`size of the note: ${(Buffer.byteLength(text, "utf8") / 1024).toFixed(0)} KB, ${RUNS} opens`);
  // The native side is the page tests' stand-in here, reached through the browser's automation.
  console.log(
    `open to interactive (Chromium): median ${median(interactive).toFixed(1)} ms (goal < 150 ms), the note's text had come from the native side's stand-in after ${median(arrived).toFixed(1)} ms; every formula and plot drawn: median ${median(rendered).toFixed(1)} ms`,
  );

  // Keystroke to painted frame, and long tasks while typing with saves. The
  // next key is pressed only once the frame of the last one is done, so keys
  // never queue up behind each other's frames.
  await win.page.evaluate(() => {
    const w = window as unknown as { __long: number[] };
    w.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.watchKeys());
  const savesBefore = app.callsOf("update_note_content").length;
  for (let i = 0; i < KEYS; i++) {
    await win.page.keyboard.press("a");
    await win.page.waitForFunction((n) => (window as unknown as { __editorKeys: number[] }).__editorKeys.length >= n, i + 1, { polling: "raf" });
    // Leaving the editor every 25 keys saves the whole note.
    if (i % 25 === 24) {
      await win.page.evaluate(() => {
        const ed = document.querySelector(".md-body") as HTMLElement;
        ed.blur();
        ed.focus();
      });
    }
  }
  await win.page.waitForTimeout(300);
  const lat = await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.keys());
  const long = await win.page.evaluate(() => (window as unknown as { __long: number[] }).__long);
  const saves = app.callsOf("update_note_content").length - savesBefore;
  console.log(`keystroke to painted frame (Chromium) over ${lat.length} keys: median ${median(lat).toFixed(1)} ms, p99 ${pct(lat, 99).toFixed(1)} ms (goal p99 < 20 ms)`);
  console.log(`saves while typing: ${saves}; main-thread tasks over 50 ms: ${long.length}${long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : ""} (goal: none)`);

  // Clicks that put the caret into one paragraph after another.
  if (!(await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.watchClicks()))) {
    throw new Error("no two paragraphs in a row to click into");
  }
  for (let i = 0; i < CLICKS; i++) {
    const [x, y] = await win.page.evaluate((n) => (window as unknown as { __editorBench: Bench }).__editorBench.clickPoint(n), i);
    await win.page.mouse.click(x, y);
    await win.page.waitForFunction((n) => (window as unknown as { __editorClicks: number[] }).__editorClicks.length >= n, i + 1, { polling: "raf" });
  }
  const misses = await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.clickMisses());
  if (misses > 0) throw new Error(`${misses} of ${CLICKS} clicks missed their paragraph`);
  const clicks = await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.clicks());
  console.log(`click into another paragraph to painted frame (Chromium) over ${clicks.length} clicks: median ${median(clicks).toFixed(1)} ms, p99 ${pct(clicks, 99).toFixed(1)} ms (goal p99 < 20 ms)`);

  const focus: number[] = [];
  for (let i = 0; i < FOCUSES; i++) focus.push(await win.page.evaluate(() => (window as unknown as { __editorBench: Bench }).__editorBench.refocus()));
  console.log(`the editor focused again to painted frame (Chromium) over ${focus.length} times: median ${median(focus).toFixed(1)} ms, longest ${Math.max(...focus).toFixed(1)} ms (goal < 20 ms)`);
});
