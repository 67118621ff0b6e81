// The note editor with a large note in the built page: time to interactive
// when it opens, keystroke to painted frame, and the longest main-thread
// task while saving during typing. Prints medians; asserts nothing about time.
import { afterAll, it } from "vitest";
import { PIXEL_PNG_B64, startApp, type App } from "../page/harness";

const RUNS = Number(process.env.EDITOR_BENCH_RUNS ?? 9);
const KEYS = Number(process.env.EDITOR_BENCH_KEYS ?? 200);

// About 300 KB of UTF-8: 200 formulas, 10 plots and 5 images among
// paragraphs of text.
function bigNote(): string {
  const image = `data:image/png;base64,${PIXEL_PNG_B64}${"A".repeat(32000)}`;
  const parts: string[] = [];
  for (let i = 0; i < 200; i++) {
    parts.push(`<p>Paragraph ${i} with a formula $x_{${i}}^2 + \\frac{a}{b} = \\sqrt{${i}}$ and some words ${"lorem ipsum ".repeat(56)}</p>`);
    if (i % 20 === 0) parts.push(`<pre><code class="language-plot">fn: sin(${i % 5 + 1}*x)\nxmin: -5\nxmax: 5\nymin: -2\nymax: 2</code></pre>`);
    if (i % 40 === 0) parts.push(`<p><span class="note-image-wrapper" contenteditable="false"><img src="${image}" style="width: 300px;"></span></p>`);
  }
  return parts.join("");
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pct = (v: number[], p: number) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor((v.length * p) / 100))];

let app: App | null = null;
afterAll(async () => app?.close());

it("note editor with a 300 KB note", async () => {
  const text = bigNote();
  app = await startApp({ seed: { notes: [{ id: "big", title: "Big", text }, { id: "small", title: "Small", text: "<p>x</p>" }] } });
  const win = await app.open("notebook", { hash: "notebook", viewport: { width: 1400, height: 900 } });
  await win.page.waitForSelector(".nb");
  const open: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    await app.emit("navigate", "select-note:small");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "x");
    open.push(
      await win.page.evaluate(async () => {
        const z = (window as unknown as { __ZELU__: { dispatchEvent(n: string, p: string): void } }).__ZELU__;
        const t0 = performance.now();
        z.dispatchEvent("navigate", JSON.stringify("select-note:big"));
        await new Promise<void>((resolve) => {
          const check = () => {
            const ed = document.querySelector(".md-body");
            if (ed && ed.querySelectorAll(".katex").length >= 200 && ed.querySelectorAll(".note-plot-wrapper svg").length >= 10) resolve();
            else requestAnimationFrame(check);
          };
          check();
        });
        // The first frame painted with everything in place.
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      }),
    );
  }
  console.log(`size of the note: ${(Buffer.byteLength(text, "utf8") / 1024).toFixed(0)} KB, ${RUNS} opens`);
  console.log(`open to interactive: median ${median(open).toFixed(1)} ms (goal < 150 ms)`);

  // Keystroke to painted frame, and long tasks while typing with saves. Each
  // key is timed from its keydown on the page's clock (the event's own
  // timeStamp is taken where the browser received it, before any queueing in
  // the page) to the end of the frame that shows it: a task queued from the
  // next animation frame runs once that frame's style, layout and paint are
  // done. The next key is pressed only after that, so keys never queue up
  // behind each other's frames.
  await win.page.evaluate(() => {
    const w = window as unknown as { __lat: number[]; __queued: number[]; __long: number[] };
    w.__lat = [];
    w.__queued = [];
    w.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
    const ed = document.querySelector(".md-body") as HTMLElement;
    ed.addEventListener("keydown", (e) => {
      const t = performance.now();
      w.__queued.push(t - e.timeStamp);
      requestAnimationFrame(() => setTimeout(() => w.__lat.push(performance.now() - t), 0));
    });
    ed.focus();
    const p = ed.querySelector("p")!;
    const r = document.createRange();
    r.selectNodeContents(p);
    r.collapse(false);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(r);
  });
  for (let i = 0; i < KEYS; i++) {
    await win.page.keyboard.press("a");
    await win.page.waitForFunction((n) => (window as unknown as { __lat: number[] }).__lat.length >= n, i + 1, { polling: "raf" });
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
  const { lat, queued, long } = await win.page.evaluate(() => {
    const w = window as unknown as { __lat: number[]; __queued: number[]; __long: number[] };
    return { lat: w.__lat, queued: w.__queued, long: w.__long };
  });
  const saves = app.callsOf("update_note_content").length;
  console.log(`keystroke to painted frame over ${lat.length} keys: median ${median(lat).toFixed(1)} ms, p99 ${pct(lat, 99).toFixed(1)} ms (goal p99 < 16 ms); keydown reached the page a median ${median(queued).toFixed(1)} ms after its timeStamp`);
  console.log(`saves while typing: ${saves}; main-thread tasks over 50 ms: ${long.length}${long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : ""} (goal: none)`);
});
