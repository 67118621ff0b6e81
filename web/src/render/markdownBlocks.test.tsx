// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { setImmediate } from "node:timers";
import { afterEach, describe, expect, it, vi } from "vitest";

// Typesetting and the first parse are slow on a busy machine.
// A task a block, each typesetting its formulas: minutes on a loaded machine.
vi.setConfig({ testTimeout: 240000 });
import { AnswerMarkdown, renderMarkdown } from "./AnswerMarkdown";
import { blockTexts, settledBlockCount, splitMarkdownBlocks, type MarkdownBlocks } from "./markdownBlocks";

const actEnvironment = (on: boolean) => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = on;
};
actEnvironment(true);

const whole = (text: string) => renderToStaticMarkup(renderMarkdown(text));
const split = (text: string) => renderToStaticMarkup(<AnswerMarkdown text={text} />);

function steps(n: number): string {
  const parts: string[] = [];
  for (let i = 0; i < n; i++) {
    parts.push(
      `### Step ${i}\n\nBy the rule $\\frac{d}{dx} x^{${i + 2}} = ${i + 2}x^{${i + 1}}$ we get **${i}**.`,
      `$$\n\\sum_{k=1}^{${i + 3}} k^2\n$$`,
      `| n | value |\n|---|---|\n| ${i} | ${i * i} |`,
    );
  }
  return parts.join("\n\n");
}

// [name, text, blocks it splits into (1: kept whole)]
const corpus: [string, string, number][] = [
  ["a fence with blank lines", "Intro\n\n```python\ndef f():\n\n    return 1\n```\n\nAfter", 3],
  ["a tilde fence holding a backtick fence", "~~~\n```\n\nx\n~~~\n\nEnd ```", 2],
  ["an unclosed fence", "Start\n\n```\ncode\n\n# not a heading\n\nstill code", 2],
  ["a $$ block with blank lines", "Text\n\n$$\na\n\n+ b\n$$\n\nMore $x$ and $$y$$", 3],
  ["an unclosed $$ block", "Text\n\n$$\na\n\n- b", 2],
  ["a $$ block inside a list item", "1. $$\n   a\n\n   b\n   $$\n2. next\n\nout", 2],
  ["a table with math", "| a | b |\n|---|---|\n| 1 | $x^2$ |\n| 2 | 3 |\n\nAfter the table", 2],
  ["a table right after a paragraph", "para\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend", 3],
  ["nested loose lists", "- one\n\n  - nested\n\n    more\n- two\n\n1. a\n\n2. b\n\n   continued\n\n10. c", 2],
  ["lists split by a paragraph", "- a\n\npara\n\n- b\n- c\n\n  * d", 3],
  ["setext headings and rules", "Title\n===\n\nSub\n---\n\ntext\n\n---\n\nafter\n***\n\n---\n\n$$\nx\n$$\n\n$$\nx\n$$", 9],
  ["block quotes with a lazy line", "> quote\nlazy\n\n> second\n>\n> third\n\nout", 3],
  ["indented code with blank lines", "para\n\n    code1\n\n    code2\n\nend", 3],
  ["indented blocks and leading blank lines", "\n\n  para\n\n   - item\n\n         code in item\n\n  # heading", 3],
  ["raw HTML blocks spanning blank lines", "<div>\n\n*x*\n\n</div>\n\n<script>\n\nalert(1)\n</script>\n\n<!--\n\n-->\ndone", 6],
  ["a heading-like line and a hashtag", "Heading\n\n#\n\n#hashtag\nline  \nbreak", 3],
  ["a plot and display math", "```plot\nequation: y = x^2\n```\n\n$$\nE=mc^2\n$$\n\n```math\na^2\n```", 3],
  ["steps with math and tables", steps(3), 12],
  ["a reference link defined in another block", "See [the docs][d].\n\n## Later\n\n[d]: https://example.org", 1],
  ["a footnote defined in another block", "A note[^1].\n\n- item\n\n[^1]: The note, with $x$.", 1],
];

describe("block-split rendering", () => {
  it.each(corpus)("%s renders as the whole text does", (_name, text, blocks) => {
    const s = splitMarkdownBlocks(text);
    expect(s.whole ? 1 : s.starts.length).toBe(blocks);
    expect(blockTexts(s).join("")).toBe(text);
    expect(split(text)).toBe(whole(text));
  });

  it.each(corpus)("%s splits the same when typed out step by step", async (_name, text) => {
    for (const step of [1, 4, 9]) {
      // A turn of the event loop between the typings: the longest takes
      // seconds of a busy machine, and the worker's messages wait meanwhile.
      await new Promise((next) => setImmediate(next));
      let previous: MarkdownBlocks | undefined;
      for (let end = 0; end <= text.length; end = end === text.length ? end + 1 : Math.min(text.length, end + step)) {
        const prefix = text.slice(0, end);
        previous = splitMarkdownBlocks(prefix, previous);
        expect(previous, `${JSON.stringify(prefix)} by ${step}`).toEqual(splitMarkdownBlocks(prefix));
      }
    }
  });

  it.each(corpus)("%s read a few lines at a time settles only final blocks", (_name, text) => {
    const final = splitMarkdownBlocks(text);
    for (const window of [1, 12, 40]) {
      for (const from of [0, text.length >> 1]) {
        let split = splitMarkdownBlocks(text.slice(0, from));
        for (let calls = 0; calls < 1000 && (split.parsed < text.length || split.text !== text); calls++) {
          split = splitMarkdownBlocks(text, split, window);
          const settled = settledBlockCount(split);
          expect(split.starts.slice(0, settled)).toEqual(final.starts.slice(0, settled));
        }
        expect(split).toEqual(final);
      }
    }
  });
});

// The whole text rendered into a live element (styles as the DOM writes them).
async function live(text: string): Promise<string> {
  const el = document.createElement("div");
  const root = createRoot(el);
  await act(async () => root.render(renderMarkdown(text)));
  const markup = el.innerHTML;
  await act(async () => root.unmount());
  return markup;
}

// Runs the answer's later tasks (its timers) one at a time until none is left;
// how many it took.
async function runLaterTasks(): Promise<number> {
  let tasks = 0;
  while (vi.getTimerCount() > 0 && tasks < 1000) {
    await act(async () => vi.runOnlyPendingTimers());
    tasks++;
  }
  expect(vi.getTimerCount(), `timers still pending after ${tasks} tasks`).toBe(0);
  return tasks;
}

describe("a shown answer that grows", () => {
  let container: HTMLDivElement | null = null;
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    container?.remove();
    container = null;
  });

  it("renders a jump to many new blocks over several tasks and ends as the whole text", async () => {
    const text = steps(16);
    const typed = text.slice(0, text.indexOf("### Step 2") + 8);
    container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<AnswerMarkdown text="" />));
    for (let end = 1; end <= typed.length; end += 7) {
      await act(async () => root.render(<AnswerMarkdown text={typed.slice(0, end)} />));
    }
    await act(async () => root.render(<AnswerMarkdown text={typed} />));
    expect(container.innerHTML).toBe(await live(typed));

    // Every budget check finds the time spent: one new block a task.
    const expected = await live(text);
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 100));
    // The later tasks run when the test says so, however busy the machine.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => root.render(<AnswerMarkdown text={text} />));
    const first = container.querySelectorAll(".katex-display").length;
    expect(first).toBeLessThan(16);
    // The block that grew comes first.
    expect(container.textContent).toContain("Step 2");
    // The rest comes in later tasks of its own.
    expect(await runLaterTasks()).toBeGreaterThan(1);
    expect(container.innerHTML).toBe(expected);
    await act(async () => root.unmount());
  });

  it("shows a long answer over several tasks from its first render on, and whole when rendered on a server", async () => {
    const text = steps(32);
    expect(text.length).toBeGreaterThan(4000);
    container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 100));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => root.render(<AnswerMarkdown text={text} />));
    expect(container.querySelectorAll("h3").length).toBeLessThan(32);
    expect(await runLaterTasks()).toBeGreaterThan(1);
    expect(container.querySelectorAll("table")).toHaveLength(32);
    vi.useRealTimers();
    vi.restoreAllMocks();
    expect(container.innerHTML).toBe(await live(text));
    expect(split(text)).toBe(whole(text));
    await act(async () => root.unmount());
  });

  // [name, text, where the chunks end]: after every chunk the shown answer is
  // the one-shot render of the text so far.
  const chunked: [string, string, number[]][] = [
    ["inline math split inside and around its dollars", "We have $\\frac{a}{b}$ and $x^2$ here.\n\nNext $y$.", [9, 14, 22, 23, 30, 41, 47]],
    ["display math split between its lines", "Intro\n\n$$\n\\sum_{k=1}^{n} k\n$$\n\nAfter $z$", [7, 9, 10, 16, 24, 26, 27, 30]],
    ["a code fence split in its backticks, its code and its closing", "Text\n\n```python\ndef f():\n\n    return 1\n```\n\nDone", [7, 8, 12, 16, 25, 26, 38, 41, 42, 44]],
    ["a list split between items and inside a marker", "- one\n- two\n\n1. a\n2. b\n\n   more\n\nend", [2, 6, 8, 13, 15, 17, 24, 30]],
    ["a table split in its header, its separator and its rows", "Before\n\n| a | b |\n|---|---|\n| 1 | $x$ |\n| 2 | 3 |\n\nAfter", [12, 17, 20, 25, 30, 38, 44, 52]],
    ["a plot block growing line by line", "See:\n\n```plot\nequation: y = x^2\nxmin: -2\n```\n\nok", [9, 14, 24, 31, 40, 43, 47]],
  ];

  it.each(chunked)("%s shows what a one-shot render shows after every chunk", async (_name, text, ends) => {
    container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    for (const end of [...ends, text.length]) {
      const prefix = text.slice(0, end);
      await act(async () => root.render(<AnswerMarkdown text={prefix} />));
      await runLaterTasks();
      vi.useRealTimers();
      // A plot's gradient id comes from its root (React's useId).
      const ids = (markup: string) => markup.replace(/plotGradient-[\w-]+/g, "plotGradient-id");
      expect(ids(container.innerHTML), JSON.stringify(prefix)).toBe(ids(await live(prefix)));
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    }
    await act(async () => root.unmount());
  });
});
