// The selection tools on React-rendered answers and note-preview cards (the
// popup's chat and the notebook's conversation pane): a selection inside one
// answer body is highlighted without touching its nodes, a toolbar opens
// beside it, and the instruction either rewrites the passage in the answer's
// Markdown (erased, then typed in, then stored) or asks about it. What a
// surface allows and how it stores its result comes from its `AnswerSurface`.
import { useCallback, useEffect, useRef, useState } from "react";
import { htmlToMarkdown, markdownToNoteHtml } from "../render";
import { startAnswerStream, type AnswerStream } from "../stream";
import { streamRequest, type AiSettings } from "./aiSettings";
import { copySelection, isSelectionCopyKey, rangeHtml } from "./copy";
import { askRequest, editRequest } from "./editText";
import { classifyInstruction } from "./instructions";
import { textOffsetBefore } from "./markHighlight";
import { anchorFor, type Anchor, type PlacementRule } from "./placement";
import { RangeHighlight } from "./rangeHighlight";
import { PassageRewrite } from "./rewrite";
import { mapCaretToSource, mapSelectionToSource } from "./sourceMap";

export const ANSWER_BODY = "chat-message-assistant-body";
export const PREVIEW_CONTENT = "note-preview-content";
export const ANSWER_DRAIN_CAP_MS = 4000;
const CURSOR_MARKER = "___ZELU_CURSOR_MARKER___";

export interface AnswerMessage {
  id: string;
  content: string;
}

export interface AnswerSurface {
  // The tools listen only while active (the popup: its "chat" view).
  active: boolean;
  // Holds the answer bodies the tools work on; the whole page when absent.
  root?: () => HTMLElement | null;
  findMessage: (id: string) => AnswerMessage | undefined;
  // Shows `content` for the message while an edit runs, and the source again
  // when the edit fails.
  showContent: (id: string, content: string) => void;
  // A preview card's typed text, taken in as its new Markdown content.
  takeInCard: (id: string, markdown: string) => void;
  // Stores the edited answer; the promise settles when the store answered.
  store: (id: string, content: string) => Promise<void>;
  ai: AiSettings;
  placement: PlacementRule;
  // The submit button needs a key (the notebook) or not (the popup).
  submitNeedsKey: boolean;
  // The note-assistant shortcut writes new text at a card's caret (the popup).
  isInsertKey?: (e: KeyboardEvent) => boolean;
}

interface Held {
  text: string; // empty when writing at a caret
  html: string;
  messageId: string;
  body: HTMLElement;
  highlight: RangeHighlight | null;
  // Characters of rendered text before the selection.
  offset: number;
  // Writing at a caret: the place in the Markdown.
  insertAt: number | null;
}

function bodyOf(node: Node | null): HTMLElement | null {
  const el = node ? (node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement) : null;
  return (el?.closest(`.${ANSWER_BODY}`) as HTMLElement | null) ?? null;
}

const hasSize = (r: DOMRect | null | undefined): r is DOMRect => !!r && (r.width > 0 || r.height > 0);

// The editable element of a preview card's content box.
function cardEditable(body: HTMLElement): HTMLElement | null {
  if (!body.classList.contains(PREVIEW_CONTENT)) return null;
  return body.querySelector<HTMLElement>('[contenteditable="true"], [contenteditable=""]');
}

// What the user typed into a card since it was filled, as Markdown; null when
// the card shows its content unchanged.
export function typedCardContent(body: HTMLElement, content: string): string | null {
  const editable = cardEditable(body);
  if (!editable) return null;
  const markdown = htmlToMarkdown(editable.innerHTML);
  return markdown === htmlToMarkdown(markdownToNoteHtml(content)) ? null : markdown;
}

export interface AnswerSelectionTools {
  anchor: Anchor | null;
  answer: string | null;
  processing: boolean;
  instruction: string;
  setInstruction: (v: string) => void;
  fieldRef: React.RefObject<HTMLTextAreaElement>;
  submitSelectionInstruction: () => void;
  escape: () => void;
  dismiss: () => void;
  hasKey: boolean;
}

export function useAnswerSelection(surface: AnswerSurface): AnswerSelectionTools {
  const [held, setHeld] = useState<Held | null>(null);
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [processing, setProcessing] = useState(false);
  const [instruction, setInstruction] = useState("");
  const busy = useRef(false);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const stream = useRef<AnswerStream | null>(null);
  const request = useRef<symbol | null>(null);
  const live = useRef({ surface, held, anchor });
  live.current = { surface, held, anchor };
  const mounted = useRef(true);

  const clear = useCallback(() => {
    live.current.held?.highlight?.remove();
    setHeld(null);
    setAnchor(null);
    setAnswer(null);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stream.current?.release();
      live.current.held?.highlight?.remove();
    };
  }, []);

  useEffect(() => {
    if (!surface.active) clear();
  }, [surface.active, clear]);

  const fieldFocused = () => fieldRef.current !== null && document.activeElement === fieldRef.current;

  const readSelection = useCallback(() => {
    const s = live.current.surface;
    if (busy.current || !s.active) return;
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) {
      if (!fieldFocused()) clear();
      return;
    }
    const range = sel.getRangeAt(0);
    const body = bodyOf(range.startContainer);
    const root = s.root ? s.root() : document.body;
    if (!body || body !== bodyOf(range.endContainer) || !root || !root.contains(body)) {
      if (!fieldFocused()) clear();
      return;
    }
    const text = sel.toString().trim();
    const messageId = body.getAttribute("data-message-id");
    if (text.length < 2 || !messageId) {
      clear();
      return;
    }
    let rect: DOMRect;
    let html: string;
    let offset: number;
    try {
      rect = range.getBoundingClientRect();
      html = rangeHtml(range);
      offset = textOffsetBefore(body, range.startContainer, range.startOffset);
    } catch {
      clear();
      return;
    }
    live.current.held?.highlight?.remove();
    let highlight: RangeHighlight | null = null;
    try {
      highlight = RangeHighlight.show(range);
    } catch {
      // the toolbar still works on the selected text
    }
    setHeld({ text, html, messageId, body, highlight, offset, insertAt: null });
    setAnswer(null);
    let at = highlight?.rect();
    if (!hasSize(at)) at = rect;
    sel.removeAllRanges();
    setAnchor(hasSize(at) ? anchorFor(at, window.innerWidth, window.innerHeight, s.placement) : null);
  }, [clear]);

  // The note-assistant shortcut at the caret of a preview card.
  const openAtCaret = useCallback((e: KeyboardEvent) => {
    const s = live.current.surface;
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || !sel.isCollapsed) return;
    const caret = sel.getRangeAt(0);
    const body = bodyOf(caret.startContainer);
    const editable = body ? cardEditable(body) : null;
    const messageId = body?.getAttribute("data-message-id");
    if (!body || !editable || !editable.contains(caret.startContainer) || !messageId) return;
    const message = s.findMessage(messageId);
    if (!message) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const el = caret.startContainer.nodeType === Node.ELEMENT_NODE ? (caret.startContainer as Element) : caret.startContainer.parentElement;
    let rect = caret.getBoundingClientRect();
    if (!hasSize(rect) && el) rect = el.getBoundingClientRect();

    let index: number;
    if (typedCardContent(body, message.content) !== null) {
      // Typed text lives only in the card: its Markdown is taken, with the caret marked in it.
      const marker = document.createTextNode(CURSOR_MARKER);
      caret.cloneRange().insertNode(marker);
      const markdown = htmlToMarkdown(editable.innerHTML);
      marker.remove();
      const found = markdown.indexOf(CURSOR_MARKER);
      index = found < 0 ? 0 : found;
      s.takeInCard(messageId, markdown.replace(CURSOR_MARKER, ""));
    } else {
      const before = document.createRange();
      before.selectNodeContents(editable);
      before.setEnd(caret.startContainer, caret.startOffset);
      const after = document.createRange();
      after.selectNodeContents(editable);
      after.setStart(caret.startContainer, caret.startOffset);
      const mapped = mapCaretToSource(message.content, before.toString(), after.toString());
      index = mapped < 0 ? 0 : mapped;
    }
    setHeld({ text: "", html: "", messageId, body, highlight: null, offset: 0, insertAt: index });
    setAnswer(null);
    setAnchor(anchorFor(rect, window.innerWidth, window.innerHeight, s.placement));
  }, []);

  useEffect(() => {
    const inTools = (t: EventTarget | null) => t instanceof Element && t.closest(".ai-sel-toolbar, .ai-sel-answer") !== null;
    const later = () => window.setTimeout(readSelection, 10);
    const onMouseUp = (e: MouseEvent) => {
      if (live.current.surface.active && !inTools(e.target)) later();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (live.current.surface.active && e.shiftKey) later();
    };
    const onMouseDown = (e: MouseEvent) => {
      if (busy.current || inTools(e.target)) return;
      if (live.current.held || live.current.anchor) clear();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      const { surface: s, held: h, anchor: a } = live.current;
      if (!s.active) return;
      if (h && h.text !== "" && isSelectionCopyKey(e)) {
        e.preventDefault();
        void copySelection(h.text, h.html);
        return;
      }
      if (!busy.current && a === null && s.isInsertKey?.(e)) openAtCaret(e);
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
  }, [readSelection, openAtCaret, clear]);

  useEffect(() => {
    if (anchor && answer === null && !processing) fieldRef.current?.focus();
  }, [anchor, answer, processing]);

  const finishRequest = (token: symbol) => {
    if (request.current !== token) return false;
    request.current = null;
    stream.current = null;
    busy.current = false;
    if (mounted.current) setProcessing(false);
    return true;
  };

  // A card's typed text becomes its content before any tool works on it.
  const sourceOf = (h: Held): string | null => {
    const s = live.current.surface;
    const message = s.findMessage(h.messageId);
    if (!message) return null;
    const typed = h.body.isConnected ? typedCardContent(h.body, message.content) : null;
    if (typed === null) return message.content;
    s.takeInCard(h.messageId, typed);
    return typed;
  };

  const editChatSelection = (h: Held, instr: string) => {
    const s = live.current.surface;
    if (!s.ai.apiKey) return;
    const source = sourceOf(h);
    if (source === null) return;
    const insertion = h.text === "" && h.insertAt !== null;
    let start = -1;
    let end = -1;
    if (insertion) {
      start = end = Math.min(h.insertAt!, source.length);
    } else {
      ({ start, end } = mapSelectionToSource(source, h.text, h.offset));
      if (start < 0) {
        const t = h.text.trim();
        const at = t ? source.indexOf(t) : -1;
        if (at >= 0) [start, end] = [at, at + t.length];
      }
    }
    const parts =
      start < 0
        ? { before: source, old: "", after: "" }
        : { before: source.slice(0, start), old: source.slice(start, end), after: source.slice(end) };

    const token = Symbol("answer-edit");
    request.current = token;
    busy.current = true;
    setProcessing(true);
    setAnchor(null);
    setInstruction("");
    h.highlight?.remove();

    const mine = () => mounted.current && request.current === token;
    const show = (content: string) => {
      if (mine()) live.current.surface.showContent(h.messageId, content);
    };
    const rewrite = new PassageRewrite(parts, show);
    const done = () => {
      if (!finishRequest(token)) return;
      if (mounted.current) {
        setHeld(null);
        setAnswer(null);
      }
    };
    const fail = (consoleText: string | null, err: string) => {
      if (!mine()) return;
      if (consoleText) console.error(consoleText, err);
      rewrite.stop();
      live.current.surface.showContent(h.messageId, source);
      done();
    };
    const { systemPrompt, question } = editRequest(insertion ? "insertion" : "selection", instr, { ...parts, selectedText: h.text });
    stream.current = startAnswerStream(streamRequest(s.ai, [], question, systemPrompt), {
      onChunk: (text) => mine() && rewrite.chunk(text),
      onEnd: (fullText) => {
        if (!mine()) return;
        void rewrite.finish(fullText, ANSWER_DRAIN_CAP_MS).then(async (final) => {
          if (!mine()) return;
          const target = live.current.surface;
          target.showContent(h.messageId, final);
          done();
          try {
            await target.store(h.messageId, final);
          } catch (err) {
            console.error("Failed to save edited chat message:", err);
          }
        });
      },
      onError: (err) => fail(null, err),
      onRejected: (err) => fail("AI edit failed:", err),
    });
  };

  const askAboutChatSelection = (h: Held, q: string) => {
    const s = live.current.surface;
    if (!s.ai.apiKey) return;
    sourceOf(h);
    const token = Symbol("answer-ask");
    request.current = token;
    busy.current = true;
    setProcessing(true);
    setInstruction("");
    setAnswer("");
    let buffer = "";
    let frame = 0;
    const mine = () => mounted.current && request.current === token;
    const { systemPrompt, question } = askRequest(h.text, q);
    stream.current = startAnswerStream(streamRequest(s.ai, [], question, systemPrompt), {
      onChunk: (text) => {
        buffer += text;
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (mine()) setAnswer(buffer);
        });
      },
      onEnd: (fullText) => {
        if (!mine()) return;
        setAnswer(fullText);
        finishRequest(token);
      },
      onError: (err) => {
        if (!mine()) return;
        setAnswer(`Error: ${err.slice(0, 80)}`);
        finishRequest(token);
      },
      onRejected: (err) => {
        if (!mine()) return;
        console.error("AI chat ask failed:", err);
        setAnswer(`Error: ${err.slice(0, 80)}`);
        finishRequest(token);
      },
    });
  };

  const submitSelectionInstruction = () => {
    const instr = instruction.trim();
    const h = live.current.held;
    if (!instr || !h) return;
    if (classifyInstruction(instr) === "edit") editChatSelection(h, instr);
    else askAboutChatSelection(h, instr);
  };

  // "Dismiss": the question's stream goes with the panel.
  const dismiss = () => {
    stream.current?.release();
    stream.current = null;
    request.current = null;
    busy.current = false;
    setProcessing(false);
    live.current.held?.highlight?.remove();
    setAnswer(null);
    setAnchor(null);
  };

  const escape = () => {
    setInstruction("");
    clear();
  };

  return {
    anchor,
    answer,
    processing,
    instruction,
    setInstruction,
    fieldRef,
    submitSelectionInstruction,
    escape,
    dismiss,
    hasKey: !surface.submitNeedsKey || surface.ai.apiKey !== "",
  };
}
