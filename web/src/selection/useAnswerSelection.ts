// The selection tools on React-rendered answers and note-preview cards (the
// popup's chat and the notebook's conversation pane): a selection inside one
// answer body is highlighted without touching its nodes, a toolbar opens
// beside it, and the instruction either rewrites the passage in the answer's
// Markdown (erased, then typed in, then stored) or asks about it. What a
// surface allows and how it stores its result comes from its `AnswerSurface`.
import { useEffect, useMemo, useRef } from "react";
import { htmlToMarkdown, markdownToNoteHtml } from "../render";
import { FrameLatch, startAnswerStream, type AnswerStream } from "../stream";
import { streamRequest, type AiSettings } from "./aiSettings";
import { askRequest, editRequest } from "./editText";
import { textOffsetBefore } from "./markHighlight";
import type { PlacementRule } from "./placement";
import { RangeHighlight } from "./rangeHighlight";
import { PassageRewrite } from "./rewrite";
import { mapCaretToSource, mapSelectionToSource } from "./sourceMap";
import {
  useOwnBusyFlag,
  useSelectionTools,
  type EditControl,
  type HeldSelection,
  type SelectionSurface,
  type SelectionTools,
} from "./useSelectionTools";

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

interface AnswerHold {
  messageId: string;
  // Characters of rendered text before the selection.
  offset: number;
  // Writing at a caret: the place in the Markdown.
  insertAt: number | null;
}
type Held = HeldSelection<AnswerHold>;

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

// The answer surface of the selection tools: a selection inside one answer
// body, painted with the highlight registry; an edit rewrites the passage in
// the answer's Markdown and stores it.
export function useAnswerSelection(surface: AnswerSurface): SelectionTools<AnswerHold> {
  const busy = useOwnBusyFlag();
  const core = useRef<SelectionTools<AnswerHold> | null>(null);
  const live = useRef(surface);
  live.current = surface;
  const editStream = useRef<AnswerStream | null>(null);
  useEffect(() => () => editStream.current?.release(), []);

  // A card's typed text becomes its content before any tool works on it.
  const sourceOf = (h: Held): string | null => {
    const s = live.current;
    const message = s.findMessage(h.extra.messageId);
    if (!message) return null;
    const typed = h.container.isConnected ? typedCardContent(h.container, message.content) : null;
    if (typed === null) return message.content;
    s.takeInCard(h.extra.messageId, typed);
    return typed;
  };

  const editChatSelection = (h: Held, instr: string, control: EditControl) => {
    const s = live.current;
    if (!s.ai.apiKey) return;
    const source = sourceOf(h);
    if (source === null) return;
    const { messageId } = h.extra;
    const insertion = h.text === "" && h.extra.insertAt !== null;
    let start = -1;
    let end = -1;
    if (insertion) {
      start = end = Math.min(h.extra.insertAt!, source.length);
    } else {
      ({ start, end } = mapSelectionToSource(source, h.text, h.extra.offset));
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

    const token = busy.begin();
    control.start();
    h.highlight?.remove();

    const mine = () => control.mounted() && busy.owns(token);
    // Each step of the rewrite shows once a frame; once it ends, no step shows
    // any more (the final message may already be shown).
    const shown = new FrameLatch<string>((content) => {
      if (mine()) live.current.showContent(messageId, content);
    });
    const rewrite = new PassageRewrite(parts, (content) => shown.set(content));
    const done = () => {
      if (!busy.owns(token)) return;
      busy.end(token);
      control.done();
    };
    const fail = (consoleText: string | null, err: string) => {
      if (!mine()) return;
      if (consoleText) console.error(consoleText, err);
      rewrite.stop();
      shown.close();
      live.current.showContent(messageId, source);
      done();
    };
    const { systemPrompt, question } = editRequest(insertion ? "insertion" : "selection", instr, { ...parts, selectedText: h.text });
    editStream.current = startAnswerStream(streamRequest(s.ai, [], question, systemPrompt), {
      onChunk: (text) => mine() && rewrite.chunk(text),
      onEnd: (fullText) => {
        if (!mine()) return;
        void rewrite.finish(fullText, ANSWER_DRAIN_CAP_MS).then(async (final) => {
          shown.close();
          if (!mine()) return;
          const target = live.current;
          target.showContent(messageId, final);
          done();
          try {
            await target.store(messageId, final);
          } catch (err) {
            console.error("Failed to save edited chat message:", err);
          }
        });
      },
      onError: (err) => fail(null, err),
      onRejected: (err) => fail("AI edit failed:", err),
    });
  };

  // The note-assistant shortcut at the caret of a preview card.
  const openAtCaret = (e: KeyboardEvent) => {
    const s = live.current;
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
    core.current?.hold({ text: "", html: "", container: body, highlight: null, extra: { messageId, offset: 0, insertAt: index } }, rect);
  };

  const selectionSurface = useMemo<SelectionSurface<AnswerHold>>(
    () => ({
      active: surface.active,
      busy,
      placement: surface.placement,
      containerOf: (range) => {
        const body = bodyOf(range.startContainer);
        const root = live.current.root ? live.current.root() : document.body;
        return body && body === bodyOf(range.endContainer) && root && root.contains(body) ? body : null;
      },
      describe: (range, body) => {
        const messageId = body.getAttribute("data-message-id");
        return messageId ? { messageId, offset: textOffsetBefore(body, range.startContainer, range.startOffset), insertAt: null } : null;
      },
      paint: (range) => RangeHighlight.show(range),
      onKeyDown: (e, _held, toolbarShown) => {
        if (!busy.isBusy() && !toolbarShown && live.current.isInsertKey?.(e)) openAtCaret(e);
      },
      edit: editChatSelection,
      ask: (h, q) => {
        const s = live.current;
        if (!s.ai.apiKey) return null;
        sourceOf(h);
        const { systemPrompt, question } = askRequest(h.text, q);
        return { request: streamRequest(s.ai, [], question, systemPrompt), rejectedText: "AI chat ask failed:" };
      },
      panelWhileWaiting: true,
      hasKey: !surface.submitNeedsKey || surface.ai.apiKey !== "",
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [surface.active, surface.placement, surface.submitNeedsKey, surface.ai.apiKey, busy],
  );
  const tools = useSelectionTools(selectionSurface);
  core.current = tools;
  return tools;
}
