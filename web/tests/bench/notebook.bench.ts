// The notebook window with a large library, in Chromium with the real page and
// the recording stand-in holding 5,000 notes:
//  - from the `get_notes` answer to the list painted (from an empty list);
//  - one search keystroke to the updated list painted;
//  - the longest main-thread task after one "reload-notes" (one note changed,
//    a note open in the detail).
// The stand-in's answers reach the page over DevTools, where a 3.5 MB reply
// costs the page's thread more than a second before the page sees it, far
// more than the shell's reply channel. So each list is handed to the page
// ahead of the measured step, and `get_notes` answers with the number of the
// list to take: the page still asks, waits for the answer and parses the full
// reply text. Prints medians; asserts nothing about time.
import { afterAll, it } from "vitest";
import { closeBrowser, startApp, type Note, type Seed, type Win } from "../page/harness";

const NOTES = Number(process.env.NOTEBOOK_BENCH_NOTES ?? 5000);
const RUNS = Number(process.env.ZELU_BENCH_RUNS ?? 9);
const KEYS = Number(process.env.NOTEBOOK_BENCH_KEYS ?? 64);

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const max = (xs: number[]) => Math.max(...xs);
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;

afterAll(closeBrowser);

// A fixed pseudo-random sequence, so every run lists the same library.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SUBJECTS: Record<string, string[]> = {
  Biology: ["Cell membrane transport", "Mitochondria and respiration", "Mendelian genetics", "Photosynthesis", "Enzyme kinetics", "Evolution by selection"],
  Physics: ["Newton's laws", "Electric fields", "Thermodynamics", "Wave interference", "Special relativity", "Quantum tunnelling"],
  Chemistry: ["Acid-base titration", "Organic reactions", "Periodic trends", "Chemical equilibrium", "Redox potentials", "Molecular orbitals"],
  Calculus: ["Limits and continuity", "Chain rule", "Integration by parts", "Taylor series", "Improper integrals", "Partial derivatives"],
  "Linear Algebra": ["Eigenvalues", "Vector spaces", "Matrix inverse", "Orthogonal projections", "Determinants", "Singular values"],
  "World History": ["French Revolution", "Industrial Revolution", "Cold War", "Roman Republic", "Meiji Restoration", "Silk Road trade"],
  Literature: ["Hamlet, act III", "Romantic poetry", "The unreliable narrator", "Modernist novels", "Sonnet forms", "Magic realism"],
  Economics: ["Supply and demand", "Elasticity", "Monetary policy", "Game theory basics", "Comparative advantage", "Inflation"],
  "Computer Science": ["Binary search trees", "Dynamic programming", "Big-O notation", "Hash tables", "Graph traversal", "Concurrency"],
  Psychology: ["Classical conditioning", "Memory models", "Cognitive biases", "Developmental stages", "Research methods", "Motivation"],
};
const WORDS =
  "the of and a to in is that for it as with was on be by this are from at or an which process energy system rate value model theory example result important because therefore however first second equation force cell market state function change structure".split(
    " ",
  );

function sentence(rnd: () => number, words: number): string {
  const w: string[] = [];
  for (let i = 0; i < words; i++) w.push(WORDS[Math.floor(rnd() * WORDS.length)]);
  const s = w.join(" ");
  return s[0].toUpperCase() + s.slice(1) + ".";
}

// About 500 characters of the HTML the editor stores: a heading, paragraphs
// with emphasis and a formula, a list.
function body(rnd: () => number, topic: string): string {
  let html = `<h2>${topic}</h2><p>${sentence(rnd, 14)} <strong>${sentence(rnd, 4)}</strong> ${sentence(rnd, 10)}</p>`;
  html += `<ul><li>${sentence(rnd, 6)}</li><li>${sentence(rnd, 7)}</li></ul><p>With $x_{${Math.floor(rnd() * 9)}}^2 + y^2 = r^2$ ${sentence(rnd, 12)}</p>`;
  while (html.length < 500) html += `<p>${sentence(rnd, 12)}</p>`;
  return html.slice(0, 500);
}

function library(count: number): NonNullable<Seed["notes"]> {
  const rnd = random(42);
  const subjects = Object.keys(SUBJECTS);
  const span = 2 * 365 * 86_400_000; // two years of notes, newest first
  const now = Date.now();
  const notes: NonNullable<Seed["notes"]> = [];
  for (let i = 0; i < count; i++) {
    const subject = rnd() < 0.1 ? null : subjects[Math.floor(rnd() * subjects.length)];
    const topics = SUBJECTS[subject ?? subjects[i % subjects.length]];
    const topic = topics[Math.floor(rnd() * topics.length)];
    const r = rnd();
    const type = r < 0.7 ? "text" : r < 0.85 ? "screenshot" : "ai_answer";
    const related =
      i > 10 && rnd() < 0.2
        ? JSON.stringify([
            { id: `n${i - 1 - Math.floor(rnd() * 10)}`, reason: "Same topic" },
            { id: `n${Math.floor(rnd() * count)}`, reason: "Builds on it" },
          ])
        : "[]";
    notes.push({
      id: `n${i}`,
      type,
      title: rnd() < 0.05 ? null : `${topic}${rnd() < 0.5 ? ` (${["lecture", "summary", "exercises", "review"][Math.floor(rnd() * 4)]} ${1 + Math.floor(rnd() * 20)})` : ""}`,
      subject,
      text: body(rnd, topic),
      question: type === "ai_answer" ? `Explain ${topic.toLowerCase()}` : null,
      starred: rnd() < 0.08,
      created_at: Math.round(now - (i / count) * span - rnd() * 3_600_000),
      tags: "[]",
      format: "html",
      related_notes: related,
    });
  }
  return notes;
}

// In the page: answers each `get_notes` with the reply text handed over
// beforehand, noting when the answer arrived; and a helper that resolves once
// `ready()` holds in a frame, after that frame has been painted.
function installBenchHooks() {
  const w = window as unknown as {
    webkit: { messageHandlers: { zelu: { postMessage(m: { kind: string; cmd?: string }): Promise<unknown> } } };
  } & PageGlobals;
  w.__lists = {};
  w.__answers = [];
  w.__painted = (ready) =>
    new Promise((resolve) => {
      const check = () => (ready() ? requestAnimationFrame(() => setTimeout(resolve, 0)) : requestAnimationFrame(check));
      check();
    });
  const handler = w.webkit.messageHandlers.zelu;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (m) => {
    const reply = post(m);
    if (m.kind !== "invoke" || m.cmd !== "get_notes") return reply;
    return reply.then((v) => {
      const text = w.__lists[JSON.parse(String(v)) as number];
      w.__answers.push(performance.now());
      return text;
    });
  };
}
type PageGlobals = {
  __lists: Record<number, string>;
  __answers: number[];
  __painted: (ready: () => boolean) => Promise<void>;
  __keys: number[];
  __ZELU__: { dispatchEvent(n: string, p: string): void };
};

// What `get_notes` answers: newest first, bodies cut to 500 characters,
// without screenshots and answers.
function listed(notes: Note[]): string {
  return JSON.stringify(
    [...notes]
      .sort((x, y) => y.created_at - x.created_at)
      .map((n) => ({ ...n, screenshot: null, answer: null, text: n.text === null ? null : [...n.text].slice(0, 500).join("") })),
  );
}

// Waits for a page state: no card (null), or the first card's note.
async function waitFor(win: Win, firstCard: string | null): Promise<void> {
  await win.page.waitForFunction(
    (id) => (id === null ? !!document.querySelector(".nl-empty") : document.querySelector(".nl-card")?.getAttribute("data-note-id") === id),
    firstCard,
    { timeout: 120000, polling: 50 },
  );
}

it("notebook with 5,000 notes", async () => {
  const app = await startApp({ seed: { notes: library(NOTES) } });
  const notes = app.store.notes;
  let version = 0;
  let current = 0;
  app.handle("get_notes", () => current);
  const win = await app.open("notebook", { viewport: { width: 1400, height: 900 } });
  await waitFor(win, null);
  await win.page.evaluate(installBenchHooks);
  // Hands a list to the page; the next get_notes answers with it.
  const stage = async (list: Note[]) => {
    const v = ++version;
    const text = listed(list);
    await win.page.evaluate(([n, t]) => ((window as unknown as PageGlobals).__lists[n as number] = t as string), [v, text]);
    await win.page.waitForTimeout(300);
    current = v;
  };
  await stage([]);
  const emptyList = current;
  await stage(notes);
  const fullList = current;
  await app.emit("reload-notes");
  await waitFor(win, "n0");
  await win.page.waitForTimeout(500);

  // 1. get_notes answer -> list painted, from an empty list.
  const toPainted: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    current = emptyList;
    await app.emit("reload-notes");
    await waitFor(win, null);
    await win.page.waitForTimeout(300);
    current = fullList;
    toPainted.push(
      await win.page.evaluate(async () => {
        const w = window as unknown as PageGlobals;
        const seen = w.__answers.length;
        w.__ZELU__.dispatchEvent("reload-notes", "null");
        await w.__painted(() => w.__answers.length > seen && document.querySelector(".nl-card")?.getAttribute("data-note-id") === "n0");
        return performance.now() - w.__answers[seen];
      }),
    );
    await win.page.waitForTimeout(300);
  }

  // A note open in the detail from here on.
  await win.page.locator('.nl-card[data-note-id="n3"]').click();
  await win.page.locator(".md-body").waitFor({ timeout: 120000 });
  await win.page.waitForTimeout(500);

  // 2. One search keystroke -> updated list painted.
  await win.page.getByPlaceholder("Search notes...").click();
  await win.page.evaluate(() => {
    const w = window as unknown as PageGlobals;
    w.__keys = [];
    const input = document.querySelector(".nl-search input") as HTMLInputElement;
    input.addEventListener("keydown", (e) => {
      const t = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => w.__keys.push(performance.now() - t), 0));
    });
  });
  // Each key once the frame of the one before has been painted: the latency
  // of one keystroke, not of a queue of them.
  const word = "membrane";
  const strokes = [...word, ...Array<string>(word.length).fill("Backspace")];
  for (let typed = 0; typed < KEYS; typed++) {
    await win.page.keyboard.press(strokes[typed % strokes.length]);
    await win.page.waitForFunction((n) => (window as unknown as PageGlobals).__keys.length > n, typed, { timeout: 120000 });
  }
  const keys = await win.page.evaluate(() => (window as unknown as PageGlobals).__keys);

  // 3. Longest main-thread task after one "reload-notes": one note changed.
  const longest: number[] = [];
  const overFifty: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    notes.find((n) => n.id === "n1")!.title = `Changed title ${r}`;
    await stage(notes);
    const result = await win.page.evaluate(async (title) => {
      const w = window as unknown as PageGlobals;
      // A heartbeat notes its largest gap: the longest task it waited behind.
      let gap = 0;
      let beat = true;
      const ch = new MessageChannel();
      let last = performance.now();
      ch.port1.onmessage = () => {
        const now = performance.now();
        gap = Math.max(gap, now - last);
        last = now;
        if (beat) setTimeout(() => ch.port2.postMessage(0), 0);
      };
      ch.port2.postMessage(0);
      const tasks: number[] = [];
      const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
      observer.observe({ type: "longtask" });
      const seen = w.__answers.length;
      w.__ZELU__.dispatchEvent("reload-notes", "null");
      await w.__painted(() => w.__answers.length > seen && document.querySelector('.nl-card[data-note-id="n1"] .nl-ctitle')?.textContent === title);
      // The open note's own reload, and whatever follows.
      await new Promise((r) => setTimeout(r, 500));
      beat = false;
      observer.disconnect();
      return { gap, tasks };
    }, `Changed title ${r}`);
    longest.push(result.gap);
    overFifty.push(result.tasks.length ? max(result.tasks) : 0);
  }
  const getNotes = app.callsOf("get_notes").length;
  await app.close();

  console.log(`notebook bench (${NOTES} notes, ${RUNS} runs, medians)`);
  console.log(`  get_notes answer -> list painted (from an empty list): ${fmt(median(toPainted))}, max ${fmt(max(toPainted))} (goal < 200 ms)`);
  console.log(`  search keystroke -> list painted, a note open, over ${keys.length} keys: ${fmt(median(keys))}, max ${fmt(max(keys))} (goal < 50 ms)`);
  console.log(`  after one reload-notes, longest main-thread task: ${fmt(median(longest))}, max ${fmt(max(longest))} (goal < 50 ms)`);
  console.log(`  after one reload-notes, longest task the page reported over 50 ms: ${fmt(median(overFifty))}, max ${fmt(max(overFifty))} (0: none)`);
  console.log(`  get_notes calls: ${getNotes}`);
}, 600000);
