// The core of the selection tools, shared by every surface (the note editor,
// the popup's answers and cards, the notebook's answers and cards): when a
// selection is read, how it is highlighted and held, where the toolbar opens,
// the instruction box, copying, closing, and a question about the selection
// answered in the panel. What a surface allows, how it highlights, and what an
// edit does with its result come from its `SelectionSurface`.
import { useCallback, useEffect, useRef, useState } from "react";
import { startAnswerStream, type AnswerStream, type AnswerStreamRequest } from "../stream";
import { copySelection, isSelectionCopyKey } from "./copy";
import { rangeHtml, selectedText } from "./selectedContent";
import { classifyInstruction } from "./instructions";
import { anchorFor, type Anchor, type PlacementRule } from "./placement";

// A painted highlight: it keeps what it made and only ever removes that.
export interface Highlight {
  rect(): DOMRect | null;
  remove(): void;
}

// The AI-busy flag: it belongs to the one request that set it.
export interface BusyFlag {
  isBusy(): boolean;
  begin(): symbol;
  end(token: symbol): void;
  owns(token: symbol): boolean;
}

export interface HeldSelection<X> {
  // The selected text, trimmed; empty when writing at a caret.
  text: string;
  html: string;
  // The editor or the answer body the selection lies in.
  container: HTMLElement;
  highlight: Highlight | null;
  // What the surface keeps of the selection besides.
  extra: X;
}

// What an edit gets from the core: the toolbar goes while it runs, and
// `done` clears the selection at its end.
export interface EditControl {
  start(): void;
  done(): void;
  mounted(): boolean;
}

export interface AskPlan {
  request: AnswerStreamRequest;
  // The console line of a rejected call.
  rejectedText: string;
  // Run when the call was rejected (the note empties its media).
  onRejected?: () => void;
}

export interface SelectionSurface<X> {
  // The tools listen only while active.
  active: boolean;
  // Checked at every reading: false leaves everything as it is.
  ready?: () => boolean;
  busy: BusyFlag;
  placement: PlacementRule;
  // The element the selection must lie wholly in; null when it is not this surface's.
  containerOf: (range: Range) => HTMLElement | null;
  // What the surface keeps of a selection; null drops it.
  describe: (range: Range, container: HTMLElement) => X | null;
  // Paints the highlight (may throw: the toolbar then works on the text alone).
  paint: (range: Range, container: HTMLElement) => Highlight | null;
  // A press on this target leaves the selection alone (besides the toolbar and panel).
  keepsOpen?: (target: Element) => boolean;
  // After the selection was closed by a press elsewhere, Escape or Dismiss.
  onClosed?: () => void;
  // Other keys while a selection is held (the note's Delete).
  onKeyDown?: (e: KeyboardEvent, held: HeldSelection<X> | null, toolbarShown: boolean) => void;
  edit: (held: HeldSelection<X>, instruction: string, control: EditControl) => void;
  ask: (held: HeldSelection<X>, question: string) => AskPlan | null;
  // The panel shows while the answer is still empty (answers), or only once
  // text arrived, the toolbar waiting meanwhile (the note).
  panelWhileWaiting: boolean;
  // The submit button is enabled.
  hasKey: boolean;
}

export interface SelectionTools<X> {
  held: HeldSelection<X> | null;
  anchor: Anchor | null;
  answer: string | null;
  processing: boolean;
  instruction: string;
  setInstruction: (v: string) => void;
  fieldRef: React.RefObject<HTMLTextAreaElement>;
  // Holds a selection the surface made itself (the caret of a card).
  hold: (held: HeldSelection<X>, rect: DOMRect) => void;
  // Forgets the selection: highlight, held text, toolbar and panel.
  clearSelectionHighlight: () => void;
  // Stops a question and drops the held selection (another note was opened).
  reset: () => void;
  // Takes a new highlight in place of the held one (the note's marks were used up).
  takeHighlight: () => Highlight | null;
  submitSelectionInstruction: () => void;
  escape: () => void;
  dismiss: () => void;
  showPanel: boolean;
  showToolbar: boolean;
  hasKey: boolean;
}

const hasSize = (r: DOMRect | null | undefined): r is DOMRect => !!r && (r.width > 0 || r.height > 0);
const inTools = (t: EventTarget | null) => t instanceof Element && t.closest(".ai-sel-toolbar, .ai-sel-answer") !== null;

// A busy flag of the tools' own, for surfaces that share it with nothing.
export function useOwnBusyFlag(): BusyFlag {
  const owner = useRef<symbol | null>(null);
  const flag = useRef<BusyFlag | null>(null);
  if (!flag.current) {
    flag.current = {
      isBusy: () => owner.current !== null,
      begin: () => (owner.current = Symbol("selection-request")),
      end: (token) => {
        if (owner.current === token) owner.current = null;
      },
      owns: (token) => owner.current === token,
    };
  }
  return flag.current;
}

export function useSelectionTools<X>(surface: SelectionSurface<X>): SelectionTools<X> {
  const [held, setHeld] = useState<HeldSelection<X> | null>(null);
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [processing, setProcessing] = useState(false);
  const [instruction, setInstruction] = useState("");
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const ask = useRef<{ stream: AnswerStream; token: symbol } | null>(null);
  const live = useRef({ surface, held, anchor });
  live.current = { surface, held, anchor };
  // The held selection as last set, ahead of the next render.
  const heldNow = useRef<HeldSelection<X> | null>(null);
  const mounted = useRef(true);

  const setHeldBoth = (h: HeldSelection<X> | null) => {
    heldNow.current = h;
    setHeld(h);
  };

  const clearSelectionHighlight = useCallback(() => {
    heldNow.current?.highlight?.remove();
    heldNow.current = null;
    setHeld(null);
    setAnchor(null);
    setAnswer(null);
  }, []);

  const stopAsk = () => {
    const a = ask.current;
    if (!a) return;
    ask.current = null;
    a.stream.release();
    live.current.surface.busy.end(a.token);
    setProcessing(false);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      ask.current?.stream.release();
      heldNow.current?.highlight?.remove();
    };
  }, []);

  useEffect(() => {
    if (!surface.active) clearSelectionHighlight();
  }, [surface.active, clearSelectionHighlight]);

  const fieldFocused = () => fieldRef.current !== null && document.activeElement === fieldRef.current;

  // The document selection is still as the tools left it when they took the
  // held selection: removed, or a caret inside the tools themselves. A
  // second reading queued behind the one that opened the toolbar (a key
  // release seen late on a busy machine) comes before its box has the focus
  // and finds just that: nothing the user did, so nothing to close.
  const leftAsTaken = (sel: Selection | null) => {
    if (!heldNow.current) return false;
    if (!sel || sel.rangeCount === 0) return true;
    const at = sel.anchorNode;
    return sel.isCollapsed && inTools(at instanceof Element ? at : (at?.parentElement ?? null));
  };

  const place = (rect: DOMRect | null) =>
    setAnchor(hasSize(rect) ? anchorFor(rect, window.innerWidth, window.innerHeight, live.current.surface.placement) : null);

  const readSelection = useCallback(() => {
    const s = live.current.surface;
    if (!s.active || s.busy.isBusy() || (s.ready && !s.ready())) return;
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) {
      if (!fieldFocused() && !leftAsTaken(sel)) clearSelectionHighlight();
      return;
    }
    const range = sel.getRangeAt(0);
    const container = s.containerOf(range);
    if (!container) {
      if (!fieldFocused()) clearSelectionHighlight();
      return;
    }
    const text = selectedText(range, () => sel.toString()).trim();
    if (text.length < 2) {
      clearSelectionHighlight();
      return;
    }
    let rect: DOMRect;
    let html: string;
    let extra: X | null;
    try {
      rect = range.getBoundingClientRect();
      html = rangeHtml(range.cloneRange());
      extra = s.describe(range, container);
    } catch {
      clearSelectionHighlight();
      return;
    }
    if (extra === null) {
      clearSelectionHighlight();
      return;
    }
    heldNow.current?.highlight?.remove();
    let highlight: Highlight | null = null;
    try {
      highlight = s.paint(sel.rangeCount ? sel.getRangeAt(0) : range, container);
    } catch {
      // the toolbar still works on the selected text
    }
    setHeldBoth({ text, html, container, highlight, extra });
    setAnswer(null);
    let at = highlight?.rect();
    if (!hasSize(at)) at = rect;
    window.getSelection()?.removeAllRanges();
    place(at);
  }, [clearSelectionHighlight]); // eslint-disable-line react-hooks/exhaustive-deps

  const close = useCallback(() => {
    stopAsk();
    clearSelectionHighlight();
    live.current.surface.onClosed?.();
  }, [clearSelectionHighlight]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const later = () => window.setTimeout(readSelection, 10);
    const onMouseUp = (e: MouseEvent) => {
      const s = live.current.surface;
      if (s.active && !inTools(e.target) && !s.busy.isBusy()) later();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      const s = live.current.surface;
      if (s.active && e.shiftKey && !s.busy.isBusy()) later();
    };
    const onMouseDown = (e: MouseEvent) => {
      const { surface: s, held: h, anchor: a } = live.current;
      if (s.busy.isBusy() || inTools(e.target)) return;
      if (e.target instanceof Element && s.keepsOpen?.(e.target)) return;
      if (h || a) close();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      const { surface: s, held: h, anchor: a } = live.current;
      if (!s.active) return;
      if (h && h.text !== "" && isSelectionCopyKey(e)) {
        e.preventDefault();
        void copySelection(h.text, h.html);
        return;
      }
      s.onKeyDown?.(e, heldNow.current, a !== null);
    };
    document.addEventListener("mouseup", onMouseUp);
    document.addEventListener("keyup", onKeyUp);
    document.addEventListener("mousedown", onMouseDown);
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("mouseup", onMouseUp);
      document.removeEventListener("keyup", onKeyUp);
      document.removeEventListener("mousedown", onMouseDown);
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [readSelection, close]);

  useEffect(() => {
    if (anchor && answer === null && !processing) fieldRef.current?.focus();
  }, [anchor, answer, processing]);

  const askAboutSelection = (h: HeldSelection<X>, question: string) => {
    const s = live.current.surface;
    const plan = s.ask(h, question);
    if (!plan) return;
    const token = s.busy.begin();
    setProcessing(true);
    setInstruction("");
    setAnswer("");
    let buffer = "";
    let frame = 0;
    const mine = () => mounted.current && ask.current?.token === token && s.busy.owns(token);
    const finish = (text: string) => {
      if (!mine()) return;
      setAnswer(text);
      ask.current = null;
      s.busy.end(token);
      setProcessing(false);
    };
    const stream = startAnswerStream(plan.request, {
      onChunk: (text) => {
        buffer += text;
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (mine()) setAnswer(buffer);
        });
      },
      onEnd: (fullText) => finish(fullText),
      onError: (err) => finish(`Error: ${err.slice(0, 80)}`),
      onRejected: (err) => {
        if (!mine()) return;
        console.error(plan.rejectedText, err);
        plan.onRejected?.();
        finish(`Error: ${err.slice(0, 80)}`);
      },
    });
    ask.current = { stream, token };
  };

  const control: EditControl = {
    start: () => {
      setProcessing(true);
      setAnchor(null);
      setInstruction("");
    },
    done: () => {
      if (!mounted.current) return;
      setProcessing(false);
      heldNow.current = null;
      setHeld(null);
      setAnswer(null);
    },
    mounted: () => mounted.current,
  };

  const submitSelectionInstruction = () => {
    const instr = instruction.trim();
    const h = heldNow.current;
    if (!instr || !h) return;
    if (classifyInstruction(instr) === "edit") live.current.surface.edit(h, instr, control);
    else askAboutSelection(h, instr);
  };

  // "Dismiss": the question's stream goes with the panel.
  const dismiss = () => {
    stopAsk();
    heldNow.current?.highlight?.remove();
    setAnswer(null);
    setAnchor(null);
    live.current.surface.onClosed?.();
  };

  const escape = () => {
    setInstruction("");
    close();
  };

  const hold = (h: HeldSelection<X>, rect: DOMRect) => {
    heldNow.current?.highlight?.remove();
    setHeldBoth(h);
    setAnswer(null);
    place(rect);
  };

  const reset = () => {
    stopAsk();
    setProcessing(false);
    setInstruction("");
    clearSelectionHighlight();
  };

  const takeHighlight = () => {
    const h = heldNow.current;
    if (!h) return null;
    const taken = h.highlight;
    h.highlight = null;
    return taken;
  };

  const showPanel = anchor !== null && answer !== null && (surface.panelWhileWaiting || answer !== "");
  return {
    held,
    anchor,
    answer,
    processing,
    instruction,
    setInstruction,
    fieldRef,
    hold,
    clearSelectionHighlight,
    reset,
    takeHighlight,
    submitSelectionInstruction,
    escape,
    dismiss,
    showPanel,
    showToolbar: anchor !== null && !showPanel,
    hasKey: surface.hasKey,
  };
}
