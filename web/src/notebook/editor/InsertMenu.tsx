// The insert menu on the note-assistant shortcut: AI-written headings,
// summaries and content typed into the note at a chosen place, separators,
// image files, captures, and questions about the surrounding text.
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { invoke, subscribe } from "../../native";
import { matchesShortcut } from "../../settings/shortcut";
import { startAnswerStream, type AnswerStream } from "../../stream";
import { streamRequest } from "../../selection/aiSettings";
import { runNoteWrite } from "./aiEdits";
import { classifyInstruction } from "../../selection/instructions";
import { INSERT_ASK_PROMPT, insertAskQuestion, insertRequest, type InsertKind } from "./aiText";
import { AnswerHeader } from "../../selection/SelectionPanels";
import type { EditorApi } from "./editorApi";
import { readFileAsDataUri, readUploadedImage } from "./imageFiles";
import { clickAnchor, endAnchor, imageAnchor, insertAtAnchor, selectedImageWrappers, withTexts, type InsertAnchor } from "./insertAnchor";
import { MediaThumbs, ToolbarMediaMenu } from "../../selection/MediaMenu";
import { createImageWrapper } from "./noteHtml";
import { AnswerMarkdown, warmAnswerRenderer } from "../../render";

declare global {
  interface Window {
    isNotebookInsertActive?: boolean;
  }
}

interface InsertImage {
  b64: string;
  width?: number;
  height?: number;
}

export function InsertMenu({ api, noteEpoch }: { api: MutableRefObject<EditorApi>; noteEpoch: number }) {
  const [anchor, setAnchor] = useState<InsertAnchor | null>(null);
  const [images, setImages] = useState<InsertImage[]>([]);
  const [answer, setAnswer] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [text, setText] = useState("");
  const [mediaOpen, setMediaOpen] = useState(false);
  const [shortcut, setShortcut] = useState("ctrl+enter");
  const clickAnchorRef = useRef<InsertAnchor | null>(null);
  const savedCaret = useRef<Range | null>(null);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const askStream = useRef<AnswerStream | null>(null);
  const askToken = useRef<symbol | null>(null);
  const state = useRef({ anchor, shortcut, images });
  state.current = { anchor, shortcut, images };

  useEffect(() => {
    window.isNotebookInsertActive = anchor !== null;
  }, [anchor]);
  useEffect(() => () => void (window.isNotebookInsertActive = false), []);
  // An open menu may soon show an answer.
  useEffect(() => {
    if (anchor) warmAnswerRenderer();
  }, [anchor]);

  useEffect(() => {
    let alive = true;
    invoke<string>("get_shortcut_note_assistant")
      .then((s) => alive && typeof s === "string" && setShortcut(s))
      .catch((err) => console.error("Failed to load the note-assistant shortcut:", err));
    const drops = [
      subscribe<string>("shortcut-note-assistant-changed", ({ payload }) => {
        if (typeof payload === "string") setShortcut(payload);
      }),
      subscribe<{ imageB64: string; width: number; height: number }>("screenshot-captured", ({ payload }) => {
        if (!window.isNotebookInsertActive || !payload || typeof payload.imageB64 !== "string") return;
        setImages((list) => [...list, { b64: payload.imageB64, width: payload.width, height: payload.height }]);
        window.setTimeout(() => boxRef.current?.focus(), 0);
      }),
    ];
    return () => {
      alive = false;
      drops.forEach((d) => d());
    };
  }, []);

  // Another note: the click anchor goes; a menu that is open stays as it is.
  useEffect(() => {
    clickAnchorRef.current = null;
  }, [noteEpoch]);

  useEffect(() => {
    api.current.registerClear("insert", () => {
      clickAnchorRef.current = null;
      askStream.current?.release();
      askStream.current = null;
      askToken.current = null;
      setGenerating(false);
    });
  }); // eslint-disable-line react-hooks/exhaustive-deps

  // The menu goes and the caret is left alone (a press elsewhere, the
  // shortcut in the editor, a separator or images inserted).
  const hideInsertMenu = () => {
    setAnchor(null);
    setMediaOpen(false);
    api.current.flushChanges();
  };

  // The menu closes by its own keys: the caret comes back where it was.
  const closeInsertMenu = () => {
    setAnchor(null);
    setMediaOpen(false);
    const ed = api.current.editor();
    if (ed) {
      ed.focus({ preventScroll: true });
      const r = savedCaret.current;
      if (r && ed.contains(r.startContainer)) {
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(r);
      }
    }
    api.current.flushChanges();
  };

  const openMenu = () => {
    const ed = api.current.editor();
    if (!ed) return;
    // The text around the insertion point goes to the model as the user
    // sees it, formulas included.
    api.current.renderWidgets();
    const sel = window.getSelection();
    savedCaret.current = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    const chosen = selectedImageWrappers(ed);
    if (chosen.length > 0) {
      setAnchor(imageAnchor(chosen[chosen.length - 1]));
      setImages(
        chosen
          .map((w) => w.querySelector("img")?.getAttribute("src") ?? "")
          .filter((src) => src.startsWith("data:image/"))
          .map((src) => ({ b64: src.slice(src.indexOf(",") + 1) })),
      );
    } else {
      setAnchor(clickAnchorRef.current ? withTexts({ ...clickAnchorRef.current, parent: ed }) : endAnchor(ed));
      setImages([]);
    }
    setText("");
    setAnswer(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const ed = api.current.editor();
      if (!ed || !ed.contains(e.target as Node)) return;
      if (!matchesShortcut(e, state.current.shortcut)) return;
      if (api.current.isBusy() || document.querySelector(".ai-sel-toolbar")) return;
      e.preventDefault();
      e.stopPropagation();
      if (state.current.anchor) hideInsertMenu();
      else openMenu();
    };
    const onClick = (e: MouseEvent) => {
      const ed = api.current.editor();
      if (!ed || api.current.isBusy() || !ed.contains(e.target as Node)) return;
      clickAnchorRef.current = clickAnchor(ed, e.target as Element, e.clientX, e.clientY);
    };
    const onDown = (e: MouseEvent) => {
      if (!state.current.anchor || api.current.isBusy()) return;
      if ((e.target as Element).closest?.(".ai-insert-menu")) return;
      hideInsertMenu();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("click", onClick);
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("click", onClick);
      document.removeEventListener("mousedown", onDown);
    };
  }); // eslint-disable-line react-hooks/exhaustive-deps

  const context = (a: InsertAnchor) => {
    const note = api.current.heldNote();
    return { noteTitle: note?.title ?? "", above: a.above, below: a.below, hasImages: state.current.images.length > 0 };
  };

  const insertGeneratedContent = (instruction: string, kind: InsertKind) => {
    const a = api.current;
    const ed = a.editor();
    const note = a.heldNote();
    const at = state.current.anchor;
    if (!ed || !note || !at || !a.ai().apiKey) return;
    const token = a.beginBusy();
    setGenerating(true);
    const snapshot = ed.innerHTML;
    const { question, systemPrompt } = insertRequest(kind, instruction, context(at));
    const marker = document.createElement("span");
    marker.id = "ai-insert-marker";
    marker.className = "ai-edit-streaming";
    if (at.reference && at.reference.parentNode) at.reference.parentNode.insertBefore(marker, at.reference);
    else if (at.parent.isConnected) at.parent.append(marker);
    else ed.append(marker);
    const imagesB64 = state.current.images.map((i) => i.b64);
    setAnchor(null);
    runNoteWrite({
      api: a,
      token,
      noteId: note.id,
      title: note.title,
      snapshot,
      mode: kind,
      request: streamRequest(a.ai(), imagesB64, question, systemPrompt),
      markerReady: Promise.resolve(marker),
      texts: { saveFailed: "Failed to save inserted content:", done: "✓ Content inserted", failed: "✗ Insert failed: " },
      onFinished: () => setGenerating(false),
    });
  };

  const askAtInsertPosition = (questionText: string) => {
    const a = api.current;
    const at = state.current.anchor;
    if (!at || !a.ai().apiKey) return;
    const token = a.beginBusy();
    askToken.current = token;
    setGenerating(true);
    setText("");
    setAnswer("");
    let acc = "";
    let frame = 0;
    const mine = () => askToken.current === token && a.ownsBusy(token);
    const finish = () => {
      a.endBusy(token);
      askToken.current = null;
      setGenerating(false);
    };
    const question = insertAskQuestion(questionText, context(at));
    askStream.current = startAnswerStream(streamRequest(a.ai(), state.current.images.map((i) => i.b64), question, INSERT_ASK_PROMPT), {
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
      onError: () => {
        if (!mine()) return;
        setAnswer(null);
        finish();
      },
      onRejected: (err) => {
        if (!mine()) return;
        console.error("AI ask failed:", err);
        setAnswer(`Error: ${err.slice(0, 80)}`);
        setImages([]);
        finish();
      },
    });
  };

  const submit = () => {
    const t = text.trim();
    if (!t && state.current.images.length === 0) return;
    if (classifyInstruction(t) === "ask") askAtInsertPosition(t);
    else insertGeneratedContent(t, "custom");
  };

  const addSeparator = () => {
    const a = api.current;
    const ed = a.editor();
    const note = a.heldNote();
    const at = state.current.anchor;
    if (!ed || !note || !at) return;
    const snapshot = ed.innerHTML;
    const hr = document.createElement("hr");
    hr.className = "ai-insert-divider";
    insertAtAnchor(ed, at, [hr]);
    a.saveSoon();
    hideInsertMenu();
    a.showToast("✓ Separator added", snapshot, note.id);
  };

  const addImages = async (files: File[]) => {
    const a = api.current;
    const ed = a.editor();
    const note = a.heldNote();
    const at = state.current.anchor;
    if (!ed || !note || !at || files.length === 0) return;
    const snapshot = ed.innerHTML;
    const read = await Promise.all(files.map((f) => readFileAsDataUri(f).catch(() => null)));
    if (a.heldNote()?.id !== note.id) return;
    const nodes: Node[] = [];
    for (const uri of read) if (uri) nodes.push(createImageWrapper(document, uri), document.createTextNode(" "));
    const count = nodes.length / 2;
    if (count > 0) {
      insertAtAnchor(ed, at, nodes);
      a.saveSoon();
    }
    hideInsertMenu();
    if (count > 0) a.showToast(`✓ ${count} image(s) inserted`, snapshot, note.id);
    else a.showToast("✗ The image(s) could not be read", null, note.id);
  };

  if (!anchor) return null;
  const maxHeight =
    anchor.top !== undefined ? window.innerHeight - anchor.top - 20 : window.innerHeight - (anchor.bottom ?? 0) - 20;
  const hasKey = api.current.ai().apiKey !== "";
  return (
    <div
      className="ai-insert-menu"
      style={{ left: anchor.left, top: anchor.top, bottom: anchor.bottom, maxHeight }}
      onMouseDown={(e) => e.stopPropagation()}
      onMouseUp={(e) => e.stopPropagation()}
    >
      {generating ? (
        <div className="ai-processing">
          <span className="ai-spin">⟳</span> Generating...
        </div>
      ) : (
        <>
          <div className={images.length === 0 ? "ai-quick" : "ai-quick folded"}>
            {images.length === 0 && (
              <>
                <button type="button" disabled={!hasKey} onClick={() => insertGeneratedContent("", "title")}>
                  Add a title
                </button>
                <button type="button" disabled={!hasKey} onClick={() => insertGeneratedContent("", "summary")}>
                  Summarize above
                </button>
                <button type="button" onClick={addSeparator}>
                  Add separator
                </button>
                <button type="button" onClick={() => fileRef.current?.click()}>
                  Add images
                </button>
                <input
                  ref={fileRef}
                  type="file"
                  accept="image/*"
                  multiple
                  hidden
                  onChange={(e) => {
                    const files = Array.from(e.target.files ?? []);
                    e.target.value = "";
                    void addImages(files);
                  }}
                />
              </>
            )}
          </div>
          <MediaThumbs media={images.map((i) => i.b64)} alt="Captured " onRemove={(i) => setImages(images.filter((_, k) => k !== i))} />
          {answer !== null && answer !== "" ? (
            <div className="ai-insert-answer">
              <AnswerHeader
                answer={answer}
                onDismiss={() => {
                  askStream.current?.release();
                  askStream.current = null;
                  setAnswer(null);
                  setText("");
                  setImages([]);
                }}
              />
              <div className="ai-insert-answer-body">
                <AnswerMarkdown text={answer} />
              </div>
            </div>
          ) : (
            <>
              <textarea
                ref={boxRef}
                className="ai-insert-input"
                autoFocus
                rows={1}
                placeholder="Type what to insert…"
                value={text}
                onChange={(e) => {
                  setText(e.target.value);
                  e.target.style.height = "auto";
                  e.target.style.height = `${Math.min(120, e.target.scrollHeight)}px`;
                }}
                onKeyDown={(e) => {
                  if (matchesShortcut(e, shortcut) || e.key === "Escape") {
                    e.preventDefault();
                    e.stopPropagation();
                    closeInsertMenu();
                  } else if (e.key === "Enter" && !e.shiftKey) {
                    e.preventDefault();
                    submit();
                  }
                }}
              />
              <div className="ai-bottom-row">
                <ToolbarMediaMenu
                  open={mediaOpen}
                  onToggle={() => setMediaOpen(!mediaOpen)}
                  onClose={() => setMediaOpen(false)}
                  onScreenshot={() => {
                    setMediaOpen(false);
                    invoke("show_overlay_cmd").catch((err) => console.error("Failed to start capture:", err));
                  }}
                  onUpload={async (file) => {
                    setMediaOpen(false);
                    const b64 = await readUploadedImage(file);
                    if (b64 !== null) setImages((list) => [...list, { b64 }]);
                  }}
                />
                <button type="button" className="ai-submit" disabled={!hasKey} onClick={submit}>
                  <img src="/Zelu_icon_new.png" alt="" width={14} height={14} /> AI
                </button>
              </div>
            </>
          )}
        </>
      )}
    </div>
  );
}
