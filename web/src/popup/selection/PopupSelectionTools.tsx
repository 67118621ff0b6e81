// Selection tools of the popup's chat: a passage of an answer (or of a note
// preview card) selected and rewritten in place or asked about, and text
// written at the caret of a preview card with the note-assistant shortcut.
// Edits change the message's Markdown at the mapped place and store it again.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { invoke } from "../../native";
import { htmlToMarkdown, markdownToNoteHtml, AnswerMarkdown } from "../../render";
import { startAnswerStream, type AnswerStream } from "../../stream";
import { classifyInstruction } from "../../notebook/editor/aiText";
import { modelFor, type AiSettings } from "../../notebook/editor/editorApi";
import { clearSelectionHighlight, highlightRange, textOffsetBefore } from "../../notebook/editor/highlight";
import { askRequest, editRequest } from "./editText";
import { PassageRewrite, toolbarPlacement, type ToolbarPlace } from "./rewrite";
import { mapCaretToSource, mapSelectionToSource } from "./sourceMap";
import "./PopupSelectionTools.css";

export const MESSAGE_BODY = "chat-message-assistant-body";
export const PREVIEW_CONTENT = "note-preview-content";
export const DRAIN_CAP_MS = 4000;
const CURSOR_MARKER = "___ZELU_CURSOR_MARKER___";

export interface SelectableMessage {
  id: string;
  content: string;
}

export interface PopupSelectionToolsProps {
  // The popup shows its "chat" view.
  active: boolean;
  messages: readonly SelectableMessage[];
  // Shows a new content for a message (the popup's own message list).
  setMessageContent: (messageId: string, content: string) => void;
  ai: AiSettings;
  // The key press is the note-assistant shortcut.
  isNoteAssistantKey: (e: KeyboardEvent) => boolean;
}

interface Held {
  text: string; // empty in insertion mode
  html: string;
  range: Range;
  messageId: string;
  // Characters of rendered text before the highlight.
  offset: number;
}

const stop = (e: ReactMouseEvent) => e.stopPropagation();

function bodyOf(node: Node | null): HTMLElement | null {
  const el = node ? (node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement) : null;
  return (el?.closest(`.${MESSAGE_BODY}`) as HTMLElement | null) ?? null;
}

function rangeHtml(range: Range): string {
  const holder = document.implementation.createHTMLDocument("").createElement("div");
  holder.append(range.cloneContents());
  return holder.innerHTML;
}

function hasSize(r: DOMRect | null | undefined): r is DOMRect {
  return !!r && (r.width > 0 || r.height > 0);
}

export function PopupSelectionTools(props: PopupSelectionToolsProps) {
  const [held, setHeld] = useState<Held | null>(null);
  const [place, setPlace] = useState<ToolbarPlace | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [processing, setProcessing] = useState(false);
  const [instruction, setInstruction] = useState("");
  const busy = useRef(false);
  const insertionIndex = useRef<number | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const stream = useRef<AnswerStream | null>(null);
  const request = useRef<symbol | null>(null);
  const live = useRef({ props, held, place });
  live.current = { props, held, place };
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stream.current?.release();
      clearSelectionHighlight(document.body);
    };
  }, []);

  const clear = useCallback((forgetInsertion = false) => {
    clearSelectionHighlight(document.body);
    setHeld(null);
    setPlace(null);
    setAnswer(null);
    if (forgetInsertion) insertionIndex.current = null;
  }, []);

  // Leaving the chat view lets go of everything.
  useEffect(() => {
    if (!props.active) clear(true);
  }, [props.active, clear]);

  const fieldFocused = () => field.current !== null && document.activeElement === field.current;

  const readSelection = useCallback(() => {
    if (busy.current || !live.current.props.active) return;
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) {
      if (!fieldFocused()) clear(true);
      return;
    }
    const range = sel.getRangeAt(0);
    const body = bodyOf(range.startContainer);
    if (!body || body !== bodyOf(range.endContainer)) {
      if (!fieldFocused()) clear();
      return;
    }
    const text = sel.toString().trim();
    const messageId = body.getAttribute("data-message-id");
    if (text.length < 2 || !messageId) {
      clear();
      return;
    }
    let copy: Range;
    let rect: DOMRect;
    let html: string;
    try {
      copy = range.cloneRange();
      rect = range.getBoundingClientRect();
      html = rangeHtml(range);
    } catch {
      clear();
      return;
    }
    clearSelectionHighlight(document.body);
    let marks: HTMLElement[] = [];
    try {
      marks = highlightRange(copy, body);
    } catch {
      // the toolbar still works on the selected text
    }
    const offset = marks[0] ? textOffsetBefore(body, marks[0]) : 0;
    setHeld({ text, html, range: copy, messageId, offset });
    setAnswer(null);
    insertionIndex.current = null;
    let anchor = marks[0]?.getBoundingClientRect();
    if (!hasSize(anchor)) anchor = rect;
    sel.removeAllRanges();
    setPlace(hasSize(anchor) ? toolbarPlacement(anchor, window.innerWidth, window.innerHeight) : null);
  }, [clear]);

  // The caret of a preview card, for the note-assistant shortcut.
  const openAtCaret = useCallback(
    (e: KeyboardEvent): boolean => {
      const sel = window.getSelection();
      if (!sel || sel.rangeCount === 0 || !sel.isCollapsed) return false;
      const caret = sel.getRangeAt(0);
      const node = caret.startContainer;
      const el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
      const card = el?.closest(`.${PREVIEW_CONTENT}`) as HTMLElement | null;
      const editable = el?.closest('[contenteditable="true"], [contenteditable=""]') as HTMLElement | null;
      const messageId = card?.getAttribute("data-message-id");
      if (!card || !editable || !card.contains(editable) || !messageId) return false;
      const message = live.current.props.messages.find((m) => m.id === messageId);
      if (!message) return false;
      e.preventDefault();
      e.stopImmediatePropagation();

      let rect = caret.getBoundingClientRect();
      if (!hasSize(rect)) rect = (el as Element).getBoundingClientRect();

      // Typing in the card since it was filled lives only in its DOM: then
      // the card's own Markdown is taken, with the caret marked in it.
      const edited = htmlToMarkdown(editable.innerHTML) !== htmlToMarkdown(markdownToNoteHtml(message.content));
      let index: number;
      if (edited) {
        const marker = document.createTextNode(CURSOR_MARKER);
        const at = caret.cloneRange();
        at.insertNode(marker);
        const markdown = htmlToMarkdown(editable.innerHTML);
        marker.remove();
        editable.normalize();
        const found = markdown.indexOf(CURSOR_MARKER);
        index = found < 0 ? 0 : found;
        live.current.props.setMessageContent(messageId, markdown.replace(CURSOR_MARKER, ""));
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
      insertionIndex.current = index;
      setHeld({ text: "", html: "", range: caret.cloneRange(), messageId, offset: 0 });
      setAnswer(null);
      setPlace(toolbarPlacement(rect, window.innerWidth, window.innerHeight));
      return true;
    },
    [],
  );

  useEffect(() => {
    const inTools = (t: EventTarget | null) => t instanceof Element && t.closest(".ai-sel-toolbar, .ai-sel-answer") !== null;
    const later = () => window.setTimeout(readSelection, 10);
    const onMouseUp = (e: MouseEvent) => {
      if (live.current.props.active && !inTools(e.target)) later();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (live.current.props.active && e.shiftKey) later();
    };
    const onMouseDown = (e: MouseEvent) => {
      if (busy.current || inTools(e.target)) return;
      if (live.current.held || live.current.place) clear();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      const { props: p, held: h, place: pl } = live.current;
      if (!p.active) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c" && h && h.text !== "") {
        const f = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
        if (f && (f.tagName === "TEXTAREA" || f.tagName === "INPUT") && f.selectionStart !== f.selectionEnd) return;
        e.preventDefault();
        copyBoth(h.text, h.html);
        return;
      }
      if (!busy.current && pl === null && p.isNoteAssistantKey(e)) openAtCaret(e);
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
    if (place && answer === null && !processing) field.current?.focus();
  }, [place, answer, processing]);

  const finishRequest = (token: symbol) => {
    if (request.current !== token) return false;
    request.current = null;
    stream.current = null;
    busy.current = false;
    if (mounted.current) setProcessing(false);
    return true;
  };

  const runEdit = (h: Held, instr: string) => {
    const { messages, ai, setMessageContent } = live.current.props;
    const message = messages.find((m) => m.id === h.messageId);
    if (!message || !instr || !ai.apiKey) return;
    const source = message.content;
    const insertion = h.text === "" && insertionIndex.current !== null;
    let start = -1;
    let end = -1;
    if (insertion) {
      start = end = Math.min(insertionIndex.current!, source.length);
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

    const token = Symbol("popup-edit");
    request.current = token;
    busy.current = true;
    setProcessing(true);
    setPlace(null);
    setInstruction("");
    // The answer is re-rendered while it is rewritten: the marks go first.
    clearSelectionHighlight(document.body);

    const mine = () => mounted.current && request.current === token;
    const show = (content: string) => {
      if (mine()) setMessageContent(h.messageId, content);
    };
    const rewrite = new PassageRewrite(parts, show);
    const done = () => {
      if (!finishRequest(token)) return;
      insertionIndex.current = null;
      if (mounted.current) {
        setHeld(null);
        setAnswer(null);
      }
    };
    const fail = (consoleText: string | null, err: string) => {
      if (!mine()) return;
      if (consoleText) console.error(consoleText, err);
      rewrite.stop();
      setMessageContent(h.messageId, source);
      done();
    };
    const { systemPrompt, question } = editRequest(insertion ? "insertion" : "selection", instr, {
      ...parts,
      selectedText: h.text,
    });
    stream.current = startAnswerStream(
      { provider: ai.provider, apiKey: ai.apiKey, imagesB64: [], question, history: null, model: modelFor(ai), systemPrompt },
      {
        onChunk: (text) => mine() && rewrite.chunk(text),
        onEnd: (fullText) => {
          if (!mine()) return;
          void rewrite.finish(fullText, DRAIN_CAP_MS).then(async (final) => {
            if (!mine()) return;
            setMessageContent(h.messageId, final);
            clearSelectionHighlight(document.body);
            done();
            try {
              await invoke("update_chat_message", { messageId: h.messageId, content: final });
            } catch (err) {
              console.error("Failed to save edited chat message:", err);
            }
          });
        },
        onError: (err) => fail(null, err),
        onRejected: (err) => fail("AI edit failed:", err),
      },
    );
  };

  const runQuestion = (h: Held, q: string) => {
    const { ai } = live.current.props;
    if (!q || !ai.apiKey) return;
    const token = Symbol("popup-ask");
    request.current = token;
    busy.current = true;
    setProcessing(true);
    setInstruction("");
    setAnswer("");
    let buffer = "";
    let frame = 0;
    const mine = () => mounted.current && request.current === token;
    const { systemPrompt, question } = askRequest(h.text, q);
    stream.current = startAnswerStream(
      { provider: ai.provider, apiKey: ai.apiKey, imagesB64: [], question, history: null, model: modelFor(ai), systemPrompt },
      {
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
      },
    );
  };

  const submit = () => {
    const instr = instruction.trim();
    const h = live.current.held;
    if (!instr || !h) return;
    if (classifyInstruction(instr) === "edit") runEdit(h, instr);
    else runQuestion(h, instr);
  };

  // "Dismiss": the question's stream goes with the panel.
  const dismiss = () => {
    stream.current?.release();
    stream.current = null;
    request.current = null;
    busy.current = false;
    setProcessing(false);
    clearSelectionHighlight(document.body);
    setAnswer(null);
    setPlace(null);
    setHeld((h) => (h ? { ...h, messageId: "" } : h));
  };

  if (!place) return null;
  const room = (p: ToolbarPlace, margin: number) =>
    p.top !== undefined ? window.innerHeight - p.top - margin : window.innerHeight - (p.bottom ?? 0) - margin;

  if (answer !== null) {
    const left = Math.max(16, Math.min(place.left, window.innerWidth - 416));
    return (
      <div
        className="ai-sel-answer popup-sel-answer"
        style={{ left, top: place.top, bottom: place.bottom, maxHeight: room(place, 24) }}
        onMouseDown={stop}
        onMouseUp={stop}
      >
        <div className="ai-sel-answer-header">
          <img src="/Zelu_icon_new.png" alt="" width={14} height={14} />
          <span className="ai-sel-answer-name"> Zelu</span>
          <span className="ai-sel-answer-actions">
            <button type="button" className="ai-sel-answer-btn" onClick={() => void copyText(answer)}>
              Copy
            </button>
            <button type="button" className="ai-sel-answer-btn" onClick={dismiss}>
              Dismiss
            </button>
          </span>
        </div>
        <div className="ai-sel-answer-body md-body">
          {processing && answer === "" ? (
            <div className="ai-sel-waiting">
              <span className="ai-spin">⟳</span> Thinking...
            </div>
          ) : (
            <AnswerMarkdown text={answer} />
          )}
        </div>
      </div>
    );
  }

  return (
    <div
      className="ai-sel-toolbar popup-sel-toolbar"
      style={{ left: place.left, top: place.top, bottom: place.bottom, maxHeight: room(place, 20) }}
      onMouseDown={stop}
      onMouseUp={stop}
    >
      {processing ? (
        <div className="ai-sel-waiting">
          <span className="ai-spin">⟳</span> Processing...
        </div>
      ) : (
        <div className="popup-sel-box">
          <textarea
            ref={field}
            className="popup-sel-input"
            rows={1}
            placeholder="Edit or ask about selection…"
            value={instruction}
            onChange={(e) => setInstruction(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                submit();
              } else if (e.key === "Escape") {
                clear();
                setInstruction("");
              }
            }}
          />
          <button type="button" className="ai-sel-submit" onClick={submit}>
            <img src="/Zelu_icon_new.png" alt="" width={14} height={14} /> AI
          </button>
        </div>
      )}
    </div>
  );
}

function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text).catch((err) => console.error("Failed to copy:", err));
}

// The highlighted selection as plain text and HTML, or plain text alone.
function copyBoth(text: string, html: string): void {
  let written = false;
  const onCopy = (e: ClipboardEvent) => {
    if (!e.clipboardData) return;
    e.clipboardData.setData("text/plain", text);
    e.clipboardData.setData("text/html", html);
    e.preventDefault();
    written = true;
  };
  document.addEventListener("copy", onCopy, true);
  try {
    document.execCommand("copy");
  } catch {
    // falls back below
  } finally {
    document.removeEventListener("copy", onCopy, true);
  }
  if (!written) void copyText(text);
}

