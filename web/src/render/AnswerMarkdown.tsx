import {
  Fragment,
  memo,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type AnchorHTMLAttributes,
  type ImgHTMLAttributes,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import { openUrl } from "../native";
import { FunctionPlot } from "../plot";
import { blockTexts, remarkPlugins, settledBlockCount, splitMarkdownBlocks, type MarkdownBlocks } from "./markdownBlocks";
import { rehypeMath, renderMath } from "./math";
import { runWhenIdle } from "./idleSteps";
import { remarkOpenFences } from "./openFence";

const OPENABLE = /^(?:https?:|mailto:)/i;
const LOADABLE_IMAGE = /^(?:data:image\/|blob:)/i;
const LANGUAGE = /language-(\w+)/;

// Links never navigate the page; http, https and mailto go to the system's
// default handler.
function AnswerLink({ href, children, node: _node, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (href && OPENABLE.test(href)) openUrl(href).catch((err) => console.error("Failed to open link:", err));
  };
  return (
    <a {...rest} href={href} onClick={onClick}>
      {children}
    </a>
  );
}

// Images load only from data and blob addresses; any other shows as a link.
function AnswerImage({ src, alt, node: _node, ...rest }: ImgHTMLAttributes<HTMLImageElement> & { node?: unknown }) {
  const address = typeof src === "string" ? src.trim() : "";
  if (LOADABLE_IMAGE.test(address)) return <img {...rest} src={address} alt={alt} />;
  if (!address) return alt ? <span>{alt}</span> : null;
  return <AnswerLink href={address}>{alt || address}</AnswerLink>;
}

function AnswerCode({
  className,
  children,
  node: _node,
  "data-open": open,
  ...rest
}: { className?: string; children?: ReactNode; node?: unknown; "data-open"?: string }) {
  const lang = className ? LANGUAGE.exec(className)?.[1] : undefined;
  if (lang === "plot") return <FunctionPlot config={String(children ?? "").trim()} streaming={open !== undefined} />;
  return (
    <code {...rest} className={className}>
      {children}
    </code>
  );
}

// The usual address rule, except that images may come from data and blob
// addresses (the only ones they load from).
const urlTransform: UrlTransform = (value, key, node) =>
  key === "src" && node.tagName === "img" && LOADABLE_IMAGE.test(value.trim()) ? value : defaultUrlTransform(value);

const components: Components = { a: AnswerLink, img: AnswerImage, code: AnswerCode };
const rehypePlugins = [rehypeMath];
const renderPlugins = [...remarkPlugins, remarkOpenFences];

// Markdown is a plain function without hooks: called here, the parsing and
// typesetting happen now, where they can be timed, and the element is kept.
export function renderMarkdown(text: string): ReactElement {
  return Markdown({ children: text, remarkPlugins: renderPlugins, rehypePlugins, components, urlTransform });
}

// The renderer's one-time start-up (the parser's and the math extension's
// first run, KaTeX's first formula, the sanitiser's set-up: tens of
// milliseconds) happens in idle moments, a piece at a time, instead of in the
// first answer's first render. Only where an answer may soon appear asks for
// it (the popup as it starts, an AI box as it opens): it costs each page that
// runs it memory for the code it compiles. Each piece leaves a performance
// measure named "answer renderer warm-up: " and the piece, so that a trace or
// a benchmark can tell when it ran and how long it took.
const WARM_UP_PLAIN = "# a\n\n**b** *c* `d` [e](https://example.org)\n\n- f\n\n| g |\n|---|\n| h |\n";
const WARM_UP_TEXT = `${WARM_UP_PLAIN}\nSo $x^2$.\n\n$$\n\\frac{1}{2}\n$$\n`;
const WARM_UP_OPERATORS = "\\sum_{k=1}^{n} k^2 = \\int_0^1 \\sqrt{x}\\,dx";
const WARM_UP_DELIMITERS = "\\left(\\frac{\\alpha}{\\beta}\\right)^{2} \\cdot \\text{so} \\le \\pi";
// Laid out, this asks for the faces most formulas use.
const WARM_UP_LAYOUT = `${WARM_UP_TEXT}\n$$\n${WARM_UP_OPERATORS}\n$$\n\nAnd $${WARM_UP_DELIMITERS}$.\n`;
const WARM_UP_STEPS: Array<[string, () => unknown]> = [
  ["parser", () => splitMarkdownBlocks(WARM_UP_PLAIN)],
  ["math parser", () => splitMarkdownBlocks(WARM_UP_TEXT)],
  ["display formula", () => renderMath("\\frac{a}{b}", true)],
  ["inline formula", () => renderMath("x_1^2", false)],
  // The usual constructs beyond those each take a first run of their own
  // (big operators with limits, roots, spacing, delimiters, text).
  ["display formula with operators", () => renderMath(WARM_UP_OPERATORS, true)],
  ["inline formula with delimiters", () => renderMath(WARM_UP_DELIMITERS, false)],
  ["renderer", () => renderMarkdown(WARM_UP_PLAIN)],
  ["renderer with math", () => renderMarkdown(WARM_UP_TEXT)],
  // The first answer with math to be laid out loads KaTeX's faces and has the
  // browser set up the style and layout of its markup: tens of milliseconds
  // in the frame that shows it. A hidden copy of the warm-up text, in a root
  // of its own outside the page's tree, takes that cost now.
  ["hidden copy", mountHiddenCopy],
  ["layout", layOutHiddenCopy],
  ["layout with the faces loaded", removeHiddenCopy],
];
const FACES_WAIT_MS = 3000;
let hiddenCopy: { root: Root; host: HTMLElement } | null = null;

function mountHiddenCopy(): void {
  const host = document.createElement("div");
  host.className = "md-body";
  host.setAttribute("aria-hidden", "true");
  host.style.cssText = "position:fixed;left:-10000px;top:0;width:640px;visibility:hidden;pointer-events:none";
  const root = createRoot(host);
  flushSync(() => root.render(renderMarkdown(WARM_UP_LAYOUT)));
  hiddenCopy = { root, host };
}

// The layout asks for the faces; the next step waits until they are in.
function layOutHiddenCopy(): Promise<unknown> | undefined {
  if (!hiddenCopy) return;
  document.body.appendChild(hiddenCopy.host);
  void hiddenCopy.host.offsetHeight;
  return Promise.race([document.fonts?.ready, new Promise((resolve) => setTimeout(resolve, FACES_WAIT_MS))]);
}

function removeHiddenCopy(): void {
  if (!hiddenCopy) return;
  const { root, host } = hiddenCopy;
  hiddenCopy = null;
  void host.offsetHeight;
  root.unmount();
  host.remove();
}

let warmed = false;
export function warmAnswerRenderer(): void {
  if (warmed || import.meta.env.MODE === "test") return;
  warmed = true;
  runWhenIdle(
    WARM_UP_STEPS.map(([name, step]) => () => {
      const start = performance.now();
      const after = step();
      performance.measure?.(`answer renderer warm-up: ${name}`, { start, end: performance.now() });
      return after;
    }),
  );
}

// Work one update of a shown answer may do before the rest of its new blocks
// waits for the next task (the first new block is always rendered), and the
// characters of new text it reads into blocks.
const UPDATE_BUDGET_MS = 8;
const UPDATE_READ_CHARS = 1500;
// A longer answer is shown that way from its first render on (a server render
// shows everything).
const WHOLE_FIRST_RENDER_CHARS = 4000;
const noSubscription = () => () => {};

// Rendered blocks by text, and the splits of whole answers, shared by all
// answers: an answer shown again (a chat reloaded after it was stored) finds
// its blocks already rendered.
const BLOCK_CACHE_LIMIT = 1000;
const SPLIT_CACHE_LIMIT = 20;
const blockCache = new Map<string, ReactElement>();
const splitCache = new Map<string, MarkdownBlocks>();

function remember<V>(cache: Map<string, V>, limit: number, key: string, value: V): void {
  cache.delete(key);
  if (cache.size >= limit) cache.delete(cache.keys().next().value as string);
  cache.set(key, value);
}

function recall<V>(cache: Map<string, V>, key: string): V | undefined {
  const hit = cache.get(key);
  if (hit !== undefined) {
    cache.delete(key);
    cache.set(key, hit);
  }
  return hit;
}

// A rendered block: the element and the key it keeps while its position and
// text stay.
interface Block {
  element: ReactElement;
  key: number;
}

interface Rendered {
  split?: MarkdownBlocks;
  // By position and text.
  byPlace: Map<string, Block>;
  shown: Block[];
  nextKey: number;
}

export interface AnswerMarkdownProps {
  text: string;
}

// Each top-level block is rendered once and kept while its text stays, so a
// streaming answer re-renders only its last, growing block; a block whose text
// changed is mounted afresh, which leaves the same markup as a first render.
// An update that brings many new blocks at once (the full text after the
// typewriter's cap) renders them over several tasks; so does the first render
// of a long answer.
export const AnswerMarkdown = memo(function AnswerMarkdown({ text }: AnswerMarkdownProps) {
  const rendered = useRef<Rendered>({ byPlace: new Map(), shown: [], nextKey: 0 }).current;
  const mounted = useRef(false);
  const [more, setMore] = useState(0);
  const onServer = useSyncExternalStore(noSubscription, () => false, () => true);
  const budgeted = !onServer && (mounted.current || text.length > WHOLE_FIRST_RENDER_CHARS);
  const started = performance.now();

  const split =
    (rendered.split?.text !== text && recall(splitCache, text)) ||
    splitMarkdownBlocks(text, rendered.split, budgeted ? UPDATE_READ_CHARS : Infinity);
  rendered.split = split;
  if (split.parsed === text.length) remember(splitCache, SPLIT_CACHE_LIMIT, text, split);
  const texts = split.whole ? [text] : blockTexts(split).slice(0, settledBlockCount(split));
  const byPlace = new Map<string, Block>();
  const shown: Block[] = [];
  let complete = split.parsed === text.length;
  let built = 0;
  for (let i = 0; i < texts.length; i++) {
    const place = `${i}:${texts[i]}`;
    let block = rendered.byPlace.get(place);
    if (!block) {
      const element = recall(blockCache, texts[i]);
      if (element) block = { element, key: rendered.nextKey++ };
    }
    if (!block) {
      if (budgeted && built > 0 && performance.now() - started > UPDATE_BUDGET_MS) {
        complete = false;
        const before = rendered.shown[i];
        if (!before) break;
        shown.push(before);
        continue;
      }
      block = { element: renderMarkdown(texts[i]), key: rendered.nextKey++ };
      remember(blockCache, BLOCK_CACHE_LIMIT, texts[i], block.element);
      built++;
    }
    byPlace.set(place, block);
    shown.push(block);
  }
  // Until its turn comes, a block shows what it showed before.
  if (!complete && shown.length === texts.length) shown.push(...rendered.shown.slice(texts.length));
  rendered.byPlace = byPlace;
  rendered.shown = shown;

  useEffect(() => {
    mounted.current = true;
    if (complete) return;
    const timer = setTimeout(() => setMore((n) => n + 1), 0);
    return () => clearTimeout(timer);
  });
  void more;

  const children: ReactNode[] = [];
  shown.forEach((block, i) => {
    if (i > 0) children.push("\n");
    children.push(<Fragment key={block.key}>{block.element}</Fragment>);
  });
  return <>{children}</>;
});
