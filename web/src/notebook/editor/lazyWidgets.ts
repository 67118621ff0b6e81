// When the editor's formulas and plots are rendered. Opening a note renders
// only the widgets on screen; the others are rendered when they come near the
// visible part of the note (an IntersectionObserver with a margin) and, a few
// at a time, in the page's idle moments, pausing while the user types. Right
// after a load only what comes on screen counts as near: the margin is taken
// in once the note is first scrolled or idle rendering begins, so that the
// first screen and the first keys do not wait for widgets below it.
// Whatever reads the rendered content (a selection, a copy, the AI tools) asks
// for the widgets it covers first and gets them at once.
//
// A widget's container keeps its stored form (data attributes) whether it is
// rendered or not: nothing here touches the containers' attributes, so the
// stored note is the same either way.
import { topNodeOf, type EditorWidget } from "./noteHtml";

// How far beyond the visible part of the note a widget is rendered ahead.
export const NEAR_MARGIN = 1200;
// Typing holds idle rendering back for this long after each key.
export const TYPING_PAUSE = 600;
// The most a slice of idle rendering spends. Where the page has no idle
// callbacks (WebKitGTK) a slice is a short task of its own; a key pressed
// meanwhile waits at most that long, and typing holds the slices back.
const SLICE_MS = 10;
// Each slice is followed by a frame that lays the note out again: a slice
// takes at least this many widgets, so that frames do not outnumber them.
const MIN_BATCH = 8;

export interface WidgetSnapshot {
  widgets: readonly EditorWidget[];
  rendered: ReadonlySet<string>;
}

export interface Box {
  top: number;
  bottom: number;
}

// The blocks, by index, that fall within `margin` of the visible band:
// [from, to). Blocks follow each other down the page, so a binary search
// finds the first and a walk the rest; only the blocks near the band and a
// handful of others are asked for their boxes (in WebKitGTK each question to a
// block not laid out costs a layout of its own).
export function blocksNearBand(count: number, box: (index: number) => Box, band: Box, margin: number): [number, number] {
  const top = band.top - margin;
  const bottom = band.bottom + margin;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (box(mid).bottom < top) lo = mid + 1;
    else hi = mid;
  }
  let to = lo;
  while (to < count && box(to).top <= bottom) to++;
  return [lo, to];
}

// The element whose scrolling moves the editor's content, or null for the
// page itself.
export function scrollParentOf(el: Element): Element | null {
  const win = el.ownerDocument.defaultView;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = win?.getComputedStyle(p).overflowY;
    if (oy === "auto" || oy === "scroll" || oy === "overlay") return p;
  }
  return null;
}

export function visibleBand(root: Element | null): Box {
  if (root) {
    const r = root.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };
  }
  return { top: 0, bottom: window.innerHeight };
}

export interface Deadline {
  timeRemaining(): number;
}

// Runs `fn` in an idle moment of the page (a short task of its own where the
// page has no idle callbacks); answers how to cancel it.
export function whenIdle(fn: (d: Deadline) => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const h = window.requestIdleCallback(fn, { timeout: 250 });
    return () => window.cancelIdleCallback(h);
  }
  const h = window.setTimeout(() => {
    const start = performance.now();
    fn({ timeRemaining: () => Math.max(0, SLICE_MS - (performance.now() - start)) });
  }, 0);
  return () => window.clearTimeout(h);
}

export class LazyWidgets {
  private snap: WidgetSnapshot = { widgets: [], rendered: new Set() };
  private listeners = new Set<() => void>();
  private observer: IntersectionObserver | null = null;
  // Whether the observer looks ahead by NEAR_MARGIN (see the top).
  private ahead = false;
  private root: Element | null = null;
  private scroller: EventTarget | null = null;
  private cancelIdle: (() => void) | null = null;
  private lastInput = -Infinity;
  private byContainer = new Map<Element, EditorWidget>();
  // Rough cost of rendering one widget of each kind, learned as slices run.
  private cost: Record<EditorWidget["type"], number> = { math: 0.5, plot: 4 };
  private disposed = false;

  // `commit` applies a change to the rendered set; with `now` the DOM must
  // hold the rendered widgets when it returns. `layOut` has the browser lay
  // the given top-level blocks out for real until the next frame is painted.
  constructor(
    private readonly commit: (apply: () => void, now: boolean) => void,
    private readonly layOut: (blocks: Element[]) => void = () => {},
  ) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  snapshot = (): WidgetSnapshot => this.snap;

  // The widgets of a freshly loaded content: those on screen are rendered
  // with the load itself, the rest later.
  reset(widgets: EditorWidget[], editor: HTMLElement): void {
    this.stop();
    this.byContainer.clear();
    this.snap = { widgets, rendered: new Set() };
    // Idle rendering waits as it does after a key: the note's first screen
    // and the first keys come before it. Where the page has no idle callbacks
    // (WebKitGTK) its slices would otherwise run between the load's frames.
    this.lastInput = performance.now();
    this.ahead = false;
    this.place(widgets, editor);
  }

  // Widgets of content added to the loaded editor.
  add(widgets: EditorWidget[], editor: HTMLElement): void {
    if (widgets.length === 0) return;
    this.snap = { widgets: [...this.snap.widgets, ...widgets], rendered: this.snap.rendered };
    this.place(widgets, editor);
  }

  // Renders the given widgets that are on screen now (with the caller's
  // change, not on its own), and watches the others.
  private place(widgets: EditorWidget[], editor: HTMLElement): void {
    if (this.disposed) return;
    for (const w of widgets) this.byContainer.set(w.container, w);
    const root = (this.root = scrollParentOf(editor));
    // A widget counts as on screen when its top-level block is. A block far
    // outside the view is not laid out (see the editor's style sheet), and
    // asking a box inside it for its place would lay it out, one block at a
    // time. A block not laid out yet has its guessed height, so the blocks
    // found are laid out for real: that may bring others into view (or take
    // some out), until no new one comes. One with no height is hidden, and
    // its widgets are left to the observer.
    const blocks = editor.children;
    let boxes: DOMRect[] = [];
    const boxAt = (i: number) => (boxes[i] ??= blocks[i].getBoundingClientRect());
    const band = visibleBand(root);
    let [from, to] = blocksNearBand(blocks.length, boxAt, band, 0);
    const laidOut = new Set<Element>();
    for (let round = 0; round < 8; round++) {
      const fresh: Element[] = [];
      for (let i = from; i < to; i++) if (!laidOut.has(blocks[i])) fresh.push(blocks[i]);
      if (fresh.length === 0) break;
      for (const b of fresh) laidOut.add(b);
      this.layOut(fresh);
      boxes = [];
      [from, to] = blocksNearBand(blocks.length, boxAt, band, 0);
    }
    const shown = new Set<Node>();
    for (let i = from; i < to; i++) if (boxAt(i).height > 0) shown.add(blocks[i]);
    const onScreen = widgets.filter((w) => {
      const block = topNodeOf(w.container, editor);
      return block !== null && shown.has(block);
    });
    this.snap = { widgets: this.snap.widgets, rendered: withIds(this.snap.rendered, onScreen) };
    this.notify();
    this.watch(widgets.filter((w) => !this.snap.rendered.has(w.id)), root);
    if (!this.ahead && !this.scroller) {
      this.scroller = root ?? window;
      this.scroller.addEventListener("scroll", this.lookAhead, { passive: true });
    }
    this.scheduleIdle();
  }

  // From now on widgets are rendered as they come within NEAR_MARGIN of the
  // view: the observer is made again with the margin, and the widgets still
  // waiting are handed to it.
  private lookAhead = (): void => {
    this.dropScroller();
    if (this.ahead || this.disposed) return;
    this.ahead = true;
    this.observer?.disconnect();
    this.observer = null;
    this.watch(this.pending(), this.root);
  };

  private dropScroller(): void {
    this.scroller?.removeEventListener("scroll", this.lookAhead);
    this.scroller = null;
  }

  // Renders, at once, every widget not yet rendered that `range` touches
  // (all of them without a range). Answers whether any was rendered.
  renderIn(range: Range | null): boolean {
    const pending = this.pending();
    if (pending.length === 0) return false;
    const hit = range ? pending.filter((w) => safeIntersects(range, w.container)) : pending;
    if (hit.length === 0) return false;
    this.show(hit, true);
    return true;
  }

  // A key or input in the editor: idle rendering waits a moment.
  noteInput(): void {
    this.lastInput = performance.now();
  }

  isRendered(id: string): boolean {
    return this.snap.rendered.has(id);
  }

  pendingCount(): number {
    return this.pending().length;
  }

  dispose(): void {
    this.disposed = true;
    this.stop();
  }

  private pending(): EditorWidget[] {
    const r = this.snap.rendered;
    return this.snap.widgets.filter((w) => !r.has(w.id) && w.container.isConnected);
  }

  private stop(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.dropScroller();
    this.cancelIdle?.();
    this.cancelIdle = null;
  }

  private show(widgets: EditorWidget[], now: boolean): void {
    const fresh = widgets.filter((w) => !this.snap.rendered.has(w.id));
    if (fresh.length === 0) return;
    for (const w of fresh) this.observer?.unobserve(w.container);
    this.commit(() => {
      this.snap = { widgets: this.snap.widgets, rendered: withIds(this.snap.rendered, fresh) };
      this.notify();
    }, now);
  }

  private notify(): void {
    for (const fn of this.listeners) fn();
  }

  private watch(widgets: EditorWidget[], root: Element | null): void {
    if (widgets.length === 0 || typeof IntersectionObserver === "undefined") return;
    if (!this.observer) {
      this.observer = new IntersectionObserver(
        (entries) => {
          const near: EditorWidget[] = [];
          for (const e of entries) {
            if (!e.isIntersecting) continue;
            const w = this.byContainer.get(e.target);
            if (w) near.push(w);
          }
          if (near.length > 0) this.show(near, true);
        },
        { root, rootMargin: `${this.ahead ? NEAR_MARGIN : 0}px 0px` },
      );
    }
    for (const w of widgets) this.observer.observe(w.container);
  }

  private scheduleIdle(): void {
    if (this.cancelIdle || this.disposed) return;
    this.cancelIdle = whenIdle((deadline) => {
      this.cancelIdle = null;
      this.idleSlice(deadline);
    });
  }

  private idleSlice(deadline: Deadline): void {
    const pending = this.pending();
    if (pending.length === 0) return;
    const sinceInput = performance.now() - this.lastInput;
    if (sinceInput < TYPING_PAUSE) {
      const h = window.setTimeout(() => {
        this.cancelIdle = null;
        this.scheduleIdle();
      }, TYPING_PAUSE - sinceInput);
      this.cancelIdle = () => window.clearTimeout(h);
      return;
    }
    this.lookAhead();
    // A busy frame leaves little idle time; a slice still takes a few widgets.
    const budget = Math.max(3, Math.min(SLICE_MS, deadline.timeRemaining()));
    const batch: EditorWidget[] = [];
    let planned = 0;
    for (const w of pending) {
      const c = this.cost[w.type];
      if (batch.length >= MIN_BATCH && planned + c > budget) break;
      batch.push(w);
      planned += c;
    }
    const start = performance.now();
    this.show(batch, true);
    const took = performance.now() - start;
    // Learn from the slice: move the kinds' costs halfway towards what it took.
    if (planned > 0 && took > 0) {
      const f = took / planned;
      for (const kind of new Set(batch.map((w) => w.type))) {
        this.cost[kind] = Math.min(50, Math.max(0.1, this.cost[kind] * (0.5 + 0.5 * f)));
      }
    }
    this.scheduleIdle();
  }
}

function withIds(set: ReadonlySet<string>, widgets: readonly EditorWidget[]): ReadonlySet<string> {
  if (widgets.length === 0) return set;
  const next = new Set(set);
  for (const w of widgets) next.add(w.id);
  return next;
}

function safeIntersects(range: Range, node: Node): boolean {
  try {
    return range.intersectsNode(node);
  } catch {
    return false;
  }
}
