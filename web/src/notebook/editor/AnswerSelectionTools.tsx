// The reduced selection toolbar on assistant answers (the notebook's
// conversation pane): an instruction that rewrites the selected part of the
// stored answer in place, or a question about it answered in a panel.
import { useEffect, useRef, useState, type RefObject } from "react";
import { invoke } from "../../native";
import { startAnswerStream, TypewriterQueue, type AnswerStream } from "../../stream";
import { streamRequest } from "./aiEdits";
import {
  ANSWER_ASK_PROMPT,
  ANSWER_EDIT_PROMPT,
  answerAskQuestion,
  classifyInstruction,
  editQuestion,
  locateSelectionInMarkdown,
  repairReplacedPassage,
  trimBoldMarkers,
} from "./aiText";
import { AnswerPanel } from "./AnswerPanel";
import type { AiSettings } from "./editorApi";
import { clearSelectionHighlight, highlightRange, textOffsetBefore } from "./highlight";
import { anchorFor, type Anchor } from "./SelectionTools";

export const ANSWER_BODY = "chat-message-assistant-body";
const ANSWER_DRAIN_CAP_MS = 4000;

export interface AnswerMessage {
  id: string;
  content: string;
}

export interface AnswerSelectionToolsProps {
  // The area holding the answers (bodies of class "chat-message-assistant-body"
  // with their message id in "data-message-id").
  rootRef: RefObject<HTMLElement>;
  findMessage: (id: string) => AnswerMessage | undefined;
  // Shows `content` in place of the stored answer while an edit runs; null
  // shows the stored content again.
  showContent: (messageId: string, content: string | null) => void;
  ai: AiSettings;
}

interface Selected {
  text: string;
  html: string;
  messageId: string;
  hint: number;
  anchor: Anchor | null;
}

// Where the replacement goes in the stored Markdown of the answer.
export function locatePassage(source: string, selection: string, hint: number): { prefix: string; old: string; suffix: string } {
  let [start, end] = locateSelectionInMarkdown(source, selection, hint);
  if (start < 0) {
    const t = selection.trim();
    const at = t ? source.indexOf(t) : -1;
    if (at >= 0) [start, end] = [at, at + t.length];
  }
  if (start < 0) return { prefix: source, old: "", suffix: "" };
  return { prefix: source.slice(0, start), old: source.slice(start, end), suffix: source.slice(end) };
}

// The erase step of an answer edit: how many characters go next.
export const answerEraseStep = (remaining: number) => Math.max(1, Math.min(remaining, Math.ceil(remaining / 8), 5));

export function AnswerSelectionTools({ rootRef, findMessage, showContent, ai }: AnswerSelectionToolsProps) {
  const [sel, setSel] = useState<Selected | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [instruction, setInstruction] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const stream = useRef<AnswerStream | null>(null);
  const request = useRef<symbol | null>(null);
  const live = useRef({ sel, findMessage, showContent, ai });
  live.current = { sel, findMessage, showContent, ai };
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      stream.current?.release();
    };
  }, []);

  const setBusyBoth = (b: boolean) => {
    busyRef.current = b;
    setBusy(b);
  };

  const clearAll = () => {
    const root = rootRef.current;
    if (root) clearSelectionHighlight(root);
    setSel(null);
    setAnswer(null);
  };

  const dismiss = () => {
    stream.current?.release();
    stream.current = null;
    request.current = null;
    setBusyBoth(false);
    clearAll();
  };

  const examine = () => {
    const root = rootRef.current;
    if (!root || busyRef.current) return;
    const s = window.getSelection();
    const range = s && s.rangeCount > 0 && !s.isCollapsed ? s.getRangeAt(0) : null;
    const common = range?.commonAncestorContainer;
    const el = common ? (common.nodeType === 1 ? (common as Element) : common.parentElement) : null;
    const body = el?.closest(`.${ANSWER_BODY}`) as HTMLElement | null;
    if (!range || !body || !root.contains(body)) {
      if (document.activeElement !== boxRef.current || !boxRef.current) clearAll();
      return;
    }
    const text = s!.toString().trim();
    const messageId = body.getAttribute("data-message-id");
    if (text.length < 2 || !messageId) {
      clearAll();
      return;
    }
    let html = "";
    try {
      const holder = document.createElement("div");
      holder.append(range.cloneContents());
      html = holder.innerHTML;
    } catch {
      clearAll();
      return;
    }
    clearSelectionHighlight(root);
    const marks = highlightRange(range, body);
    const hint = marks[0] ? textOffsetBefore(body, marks[0]) : 0;
    const rect = (marks[0] ?? range).getBoundingClientRect();
    const anchor = rect.width === 0 && rect.height === 0 ? null : anchorFor(rect, window.innerWidth, window.innerHeight);
    setSel({ text, html, messageId, hint, anchor });
    setAnswer(null);
    window.getSelection()?.removeAllRanges();
  };

  useEffect(() => {
    const inTools = (t: EventTarget | null) => t instanceof Element && t.closest(".ai-sel-toolbar, .ai-answer-panel") !== null;
    const onUp = (e: MouseEvent) => {
      if (!inTools(e.target) && !busyRef.current) window.setTimeout(examine, 10);
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.shiftKey && !busyRef.current) window.setTimeout(examine, 10);
    };
    const onDown = (e: MouseEvent) => {
      if (!live.current.sel || busyRef.current || inTools(e.target)) return;
      dismiss();
    };
    const onKey = (e: KeyboardEvent) => {
      const st = live.current.sel;
      if (!st || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "c") return;
      const f = document.activeElement as HTMLTextAreaElement | null;
      if (f && (f.tagName === "TEXTAREA" || f.tagName === "INPUT") && f.selectionStart !== f.selectionEnd) return;
      e.preventDefault();
      navigator.clipboard
        .write([new ClipboardItem({ "text/plain": new Blob([st.text], { type: "text/plain" }), "text/html": new Blob([st.html], { type: "text/html" }) })])
        .catch(() => navigator.clipboard.writeText(st.text).catch(() => {}));
    };
    document.addEventListener("mouseup", onUp);
    document.addEventListener("keyup", onKeyUp);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mouseup", onUp);
      document.removeEventListener("keyup", onKeyUp);
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey, true);
    };
  }); // eslint-disable-line react-hooks/exhaustive-deps

  const editChatSelection = (st: Selected, instr: string) => {
    const message = live.current.findMessage(st.messageId);
    if (!message || !live.current.ai.apiKey) return;
    const source = message.content;
    const { prefix, old, suffix } = locatePassage(source, st.text, st.hint);
    const token = Symbol("answer-edit");
    request.current = token;
    setBusyBoth(true);
    const root = rootRef.current;
    if (root) clearSelectionHighlight(root);
    setSel(null);
    setInstruction("");
    const mine = () => alive.current && request.current === token;
    const show = (content: string | null) => mine() && live.current.showContent(st.messageId, content);
    let left = old;
    let erasing: number | null = null;
    let typed = "";
    const queue = new TypewriterQueue((t) => {
      typed = t;
      if (left === "") show(repairReplacedPassage(prefix, trimBoldMarkers(t, old), suffix));
    });
    const early: string[] = [];
    const startErase = () => {
      if (erasing !== null || left === "") return;
      erasing = window.setInterval(() => {
        left = left.slice(0, left.length - answerEraseStep(left.length));
        show(prefix + left + suffix);
        if (left === "") {
          window.clearInterval(erasing!);
          early.forEach((t) => queue.push(t));
          early.length = 0;
          if (typed) show(repairReplacedPassage(prefix, trimBoldMarkers(typed, old), suffix));
        }
      }, 20);
    };
    const end = () => {
      if (erasing !== null) window.clearInterval(erasing);
      queue.stop();
      if (request.current === token) request.current = null;
      if (alive.current) {
        setBusyBoth(false);
        clearAll();
      }
    };
    const fail = (consoleText: string | null, err: string) => {
      if (!mine()) return;
      if (consoleText) console.error(consoleText, err);
      live.current.showContent(st.messageId, null);
      end();
    };
    stream.current = startAnswerStream(streamRequest(live.current.ai, [], editQuestion(old || st.text, instr), ANSWER_EDIT_PROMPT), {
      onChunk: (t) => {
        if (!mine()) return;
        startErase();
        if (left === "") queue.push(t);
        else early.push(t);
      },
      onEnd: async (full) => {
        if (!mine()) return;
        early.forEach((t) => queue.push(t));
        early.length = 0;
        await queue.drain(ANSWER_DRAIN_CAP_MS);
        if (!mine()) return;
        if (erasing !== null) window.clearInterval(erasing);
        const content = repairReplacedPassage(prefix, trimBoldMarkers(full, old), suffix);
        live.current.showContent(st.messageId, content);
        try {
          await invoke("update_chat_message", { messageId: st.messageId, content });
        } catch (err) {
          console.error("Failed to save edited chat message:", err);
        }
        end();
      },
      onError: (err) => fail(null, err),
      onRejected: (err) => fail("AI edit failed:", err),
    });
  };

  const askAboutChatSelection = (st: Selected, instr: string) => {
    if (!live.current.ai.apiKey) return;
    const token = Symbol("answer-ask");
    request.current = token;
    setBusyBoth(true);
    setInstruction("");
    setAnswer("");
    let acc = "";
    let frame = 0;
    const mine = () => alive.current && request.current === token;
    const finish = () => {
      if (request.current === token) request.current = null;
      setBusyBoth(false);
    };
    stream.current = startAnswerStream(streamRequest(live.current.ai, [], answerAskQuestion(st.text, instr), ANSWER_ASK_PROMPT), {
      onChunk: (t) => {
        acc += t;
        if (!frame)
          frame = requestAnimationFrame(() => {
            frame = 0;
            if (mine()) setAnswer(acc);
          });
      },
      onEnd: (full) => {
        if (!mine()) return;
        setAnswer(full);
        finish();
      },
      onError: (err) => {
        if (!mine()) return;
        setAnswer(`Error: ${err.slice(0, 80)}`);
        finish();
      },
      onRejected: (err) => {
        if (!mine()) return;
        console.error("AI chat ask failed:", err);
        setAnswer(`Error: ${err.slice(0, 80)}`);
        finish();
      },
    });
  };

  const submit = () => {
    const instr = instruction.trim();
    const st = live.current.sel;
    if (!instr || !st) return;
    if (classifyInstruction(instr) === "edit") editChatSelection(st, instr);
    else askAboutChatSelection(st, instr);
  };

  const anchor = sel?.anchor ?? null;
  if (!anchor) return null;
  if (answer !== null) {
    return (
      <AnswerPanel anchor={anchor} answer={answer} waiting={busy} onDismiss={dismiss} />
    );
  }
  const maxHeight = anchor.top !== undefined ? window.innerHeight - anchor.top - 20 : window.innerHeight - (anchor.bottom ?? 0) - 20;
  return (
    <div className="ai-sel-toolbar ai-sel-toolbar-reduced" style={{ left: anchor.left, top: anchor.top, bottom: anchor.bottom, maxHeight }}>
      {busy ? (
        <div className="ai-processing">
          <span className="ai-spin">⟳</span> Processing...
        </div>
      ) : (
        <>
          <textarea
            ref={boxRef}
            className="ai-sel-input"
            rows={1}
            autoFocus
            placeholder="Edit or ask about selection…"
            value={instruction}
            onChange={(e) => setInstruction(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                submit();
              } else if (e.key === "Escape") {
                e.preventDefault();
                setInstruction("");
                dismiss();
              }
            }}
          />
          <div className="ai-bottom-row">
            <span />
            <button type="button" className="ai-submit" disabled={!ai.apiKey} onClick={submit}>
              <img src="/Zelu_icon_new.png" alt="" width={14} height={14} /> AI
            </button>
          </div>
        </>
      )}
    </div>
  );
}
