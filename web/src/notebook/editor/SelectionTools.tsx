// The selection toolbar on the note: formatting commands and an instruction
// box whose instruction either rewrites the selection in place or asks about
// it (answered in the floating panel).
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { invoke } from "../../native";
import { startAnswerStream, type AnswerStream } from "../../stream";
import { BACKGROUNDS, clearColour, TEXT_COLOURS } from "../../selection/colour";
import { copySelection, isSelectionCopyKey, rangeHtml } from "../../selection/copy";
import {
  classifyInstruction,
  editQuestion,
  eraseSchedule,
  NOTE_ASK_PROMPT,
  NOTE_EDIT_PROMPT,
  noteAskQuestion,
} from "../../selection/instructions";
import { MarkHighlight } from "../../selection/markHighlight";
import { MediaThumbs, ToolbarMediaMenu } from "../../selection/MediaMenu";
import { anchorFor, type Anchor } from "../../selection/placement";
import { AnswerPanel, InstructionBox, Processing, SubmitButton } from "../../selection/SelectionPanels";
import { runNoteWrite, streamRequest } from "./aiEdits";
import type { EditorApi } from "./editorApi";
import { readFileAsDataUri } from "./imageFiles";

interface SelectionState {
  text: string;
  html: string;
  anchor: Anchor | null;
}

export function SelectionTools({ api, noteEpoch }: { api: MutableRefObject<EditorApi>; noteEpoch: number }) {
  const [sel, setSel] = useState<SelectionState | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [instruction, setInstruction] = useState("");
  const [media, setMedia] = useState<string[]>([]);
  const [menu, setMenu] = useState<"block" | "colour" | "media" | null>(null);
  const [busy, setBusy] = useState(false);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const askStream = useRef<AnswerStream | null>(null);
  const askToken = useRef<symbol | null>(null);
  const stateRef = useRef({ sel, instruction, media });
  stateRef.current = { sel, instruction, media };
  // The marks of the current highlight; only these are ever removed.
  const highlight = useRef<MarkHighlight>(MarkHighlight.none());
  const dropHighlight = () => {
    highlight.current.remove();
    highlight.current = MarkHighlight.none();
  };

  const editor = () => api.current.editor();

  const clearAll = (keepMedia = false) => {
    dropHighlight();
    setSel(null);
    setAnswer(null);
    setMenu(null);
    if (!keepMedia) setMedia([]);
  };

  // Closing the toolbar stores what is pending in the note.
  const close = () => {
    clearAll();
    api.current.flushChanges();
  };

  useEffect(() => {
    api.current.registerClear("selection", () => {
      askStream.current?.release();
      askStream.current = null;
      askToken.current = null;
      setBusy(false);
      setInstruction("");
      clearAll();
    });
  }); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    setSel(null);
    setAnswer(null);
  }, [noteEpoch]);

  const examine = () => {
    const a = api.current;
    const ed = a.editor();
    if (!ed || a.isBusy() || !a.heldNote()) return;
    const s = window.getSelection();
    const boxFocused = document.activeElement === boxRef.current && boxRef.current !== null;
    const inside = s && s.rangeCount > 0 && !s.isCollapsed && ed.contains(s.getRangeAt(0).commonAncestorContainer);
    if (!inside) {
      if (!boxFocused) clearAll(true);
      return;
    }
    const text = s!.toString().trim();
    if (text.length < 2) {
      clearAll(true);
      return;
    }
    let html = "";
    let range: Range;
    try {
      range = s!.getRangeAt(0).cloneRange();
      html = rangeHtml(range);
    } catch {
      clearAll(true);
      return;
    }
    dropHighlight();
    const live = s!.rangeCount ? s!.getRangeAt(0) : range;
    try {
      highlight.current = MarkHighlight.wrap(live, ed);
    } catch {
      // the toolbar still works on the selected text
    }
    const rect = highlight.current.rect() ?? live.getBoundingClientRect();
    const anchor = rect.width === 0 && rect.height === 0 ? null : anchorFor(rect, window.innerWidth, window.innerHeight);
    setSel({ text, html, anchor });
    setAnswer(null);
    window.getSelection()?.removeAllRanges();
  };

  useEffect(() => {
    const inTools = (t: EventTarget | null) =>
      t instanceof Element && t.closest(".ai-sel-toolbar, .ai-answer-panel") !== null;
    const onUp = (e: MouseEvent) => {
      if (inTools(e.target) || api.current.isBusy()) return;
      window.setTimeout(examine, 10);
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.shiftKey && !api.current.isBusy()) window.setTimeout(examine, 10);
    };
    const onDown = (e: MouseEvent) => {
      if (!stateRef.current.sel || api.current.isBusy()) return;
      const t = e.target as Element;
      if (t.closest?.(".ai-sel-toolbar, .ai-answer-panel, .ai-insert-menu")) return;
      if (api.current.editor()?.contains(t)) return;
      dismissAsk();
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      const st = stateRef.current.sel;
      const ed = api.current.editor();
      if (!st || !ed) return;
      if (isSelectionCopyKey(e)) {
        e.preventDefault();
        void copySelection(st.text, st.html);
        return;
      }
      if ((e.key === "Delete" || e.key === "Backspace") && ed.contains(e.target as Node) && !api.current.isBusy()) {
        if (highlight.current.isEmpty) return;
        e.preventDefault();
        deleteHighlighted(false);
      }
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

  const deleteHighlighted = (fromBox: boolean) => {
    const ed = editor();
    if (!ed) return;
    ed.focus({ preventScroll: true });
    const h = highlight.current;
    highlight.current = MarkHighlight.none();
    h.runOnSelection(() => document.execCommand("delete"));
    setSel(null);
    setMenu(null);
    if (fromBox) setMedia([]);
    api.current.saveSoon();
  };

  const applyFormat = (command: string, value?: string) => {
    const ed = editor();
    if (!ed) return;
    ed.focus({ preventScroll: true });
    document.execCommand("styleWithCSS", false, "true");
    if (!window.getSelection()) return;
    const h = highlight.current;
    if (h.isEmpty) return;
    highlight.current = MarkHighlight.none();
    const clearing = command === "foreColor" && (!value || value === "inherit") ? "text" : command === "hiliteColor" && value === "transparent" ? "bg" : null;
    if (clearing) {
      const marks = h.live;
      // The selection spans the highlighted text while its colour goes.
      const r = document.createRange();
      r.setStartBefore(marks[0]);
      r.setEndAfter(marks[marks.length - 1]);
      window.getSelection()?.removeAllRanges();
      window.getSelection()?.addRange(r);
      clearColour(ed, marks, clearing === "bg");
      h.remove();
    } else {
      h.runOnSelection(() => document.execCommand(command, false, value));
    }
    api.current.saveSoon();
    setSel(null);
    setMenu(null);
    window.getSelection()?.removeAllRanges();
  };

  const applyBlockType = (tag: string | "ul" | "ol") => {
    const ed = editor();
    const h = highlight.current;
    if (!ed || h.isEmpty) return;
    highlight.current = MarkHighlight.none();
    ed.focus({ preventScroll: true });
    h.runOnSelection(() => {
      if (tag === "ul") document.execCommand("insertUnorderedList");
      else if (tag === "ol") document.execCommand("insertOrderedList");
      else document.execCommand("formatBlock", false, tag);
    });
    api.current.saveSoon();
    setMenu(null);
    setSel(null);
  };

  const dismissAsk = () => {
    askStream.current?.release();
    askStream.current = null;
    if (askToken.current) api.current.endBusy(askToken.current);
    askToken.current = null;
    setBusy(false);
  };

  const editNoteSelection = (text: string, instr: string) => {
    const a = api.current;
    const ed = a.editor();
    const note = a.heldNote();
    if (!ed || !note || !a.ai().apiKey) return;
    const token = a.beginBusy();
    setBusy(true);
    const snapshot = ed.innerHTML;
    const marker = document.createElement("span");
    marker.id = "ai-edit-marker";
    marker.className = "ai-edit-streaming";
    const marks = highlight.current.live;
    highlight.current = MarkHighlight.none();
    const erasing = document.createElement("span");
    erasing.className = "ai-edit-erasing";
    erasing.textContent = marks.map((m) => m.textContent ?? "").join("");
    if (marks.length > 0) {
      marks[0].replaceWith(erasing);
      for (const m of marks.slice(1)) {
        const li = m.closest("li");
        m.remove();
        if (li && (li.textContent ?? "").trim() === "") li.remove();
      }
    } else {
      ed.append(erasing);
    }
    const markerReady = new Promise<HTMLElement>((resolve) => {
      const length = erasing.textContent?.length ?? 0;
      if (length === 0) {
        erasing.replaceWith(marker);
        resolve(marker);
        return;
      }
      const { step, delay } = eraseSchedule(length);
      const tick = () => {
        const t = erasing.textContent ?? "";
        const rest = t.slice(0, Math.max(0, t.length - step));
        erasing.textContent = rest;
        if (rest.length === 0) {
          if (erasing.isConnected) erasing.replaceWith(marker);
          resolve(marker);
        } else {
          window.setTimeout(tick, delay);
        }
      };
      window.setTimeout(tick, delay);
    });
    setSel(null);
    setMenu(null);
    setInstruction("");
    const images = stateRef.current.media;
    runNoteWrite({
      api: a,
      token,
      noteId: note.id,
      title: note.title,
      snapshot,
      mode: "edit",
      request: streamRequest(a.ai(), images, editQuestion(text, instr), NOTE_EDIT_PROMPT),
      markerReady,
      texts: { saveFailed: "Failed to save edited note:", done: "✓ Text updated", failed: "✗ Edit failed: " },
      onFinished: () => {
        setBusy(false);
        setSel(null);
        setAnswer(null);
        setMedia([]);
      },
    });
  };

  const askAboutNoteSelection = (text: string, instr: string) => {
    const a = api.current;
    if (!a.ai().apiKey) return;
    const token = a.beginBusy();
    askToken.current = token;
    setBusy(true);
    setInstruction("");
    setAnswer("");
    let acc = "";
    let frame = 0;
    const mine = () => askToken.current === token && a.ownsBusy(token);
    const finish = () => {
      a.endBusy(token);
      if (askToken.current === token) askToken.current = null;
      setBusy(false);
    };
    askStream.current = startAnswerStream(streamRequest(a.ai(), stateRef.current.media, noteAskQuestion(text, instr), NOTE_ASK_PROMPT), {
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
        console.error("AI ask failed:", err);
        setAnswer(`Error: ${err.slice(0, 80)}`);
        setMedia([]);
        finish();
      },
    });
  };

  const submitSelectionInstruction = () => {
    const instr = instruction.trim();
    const st = stateRef.current.sel;
    if (!instr || !st) return;
    if (classifyInstruction(instr) === "edit") editNoteSelection(st.text, instr);
    else askAboutNoteSelection(st.text, instr);
  };

  const hasKey = api.current.ai().apiKey !== "";
  const anchor = sel?.anchor ?? null;
  const showPanel = answer !== null && answer !== "" && anchor !== null;

  return (
    <>
      {anchor && !showPanel && (sel || busy) && (
        <div
          ref={toolbarRef}
          className="ai-sel-toolbar"
          style={{ left: anchor.left, top: anchor.top, bottom: anchor.bottom }}
          onMouseDown={(e) => {
            const t = e.target as Element;
            if (!t.closest(".ai-dropdown, .ai-block-menu, .ai-media")) setMenu(null);
          }}
        >
          {busy ? (
            <Processing />
          ) : (
            <>
              <div className="ai-format-row" onMouseDown={(e) => e.preventDefault()}>
                <div className="ai-block-menu-wrap">
                  <button type="button" className="ai-fmt-btn ai-turn-into" onClick={() => setMenu(menu === "block" ? null : "block")}>
                    Turn into <span className="ai-chevron">▾</span>
                  </button>
                  {menu === "block" && (
                    <div className={anchor.bottom !== undefined ? "ai-block-menu above" : "ai-block-menu"}>
                      {[
                        ["Text", "P", "T"],
                        ["Heading 1", "H1", "H1"],
                        ["Heading 2", "H2", "H2"],
                        ["Heading 3", "H3", "H3"],
                      ].map(([label, tag, icon]) => (
                        <button type="button" key={tag} onClick={() => applyBlockType(tag)}>
                          <b className="ai-block-icon">{icon}</b> {label}
                        </button>
                      ))}
                      <div className="ai-menu-sep" />
                      <button type="button" onClick={() => applyBlockType("ul")}>
                        <span className="ai-block-icon">•</span> Bulleted List
                      </button>
                      <button type="button" onClick={() => applyBlockType("ol")}>
                        <span className="ai-block-icon">1.</span> Numbered List
                      </button>
                    </div>
                  )}
                </div>
                <div className="ai-block-menu-wrap">
                  <button type="button" className="ai-fmt-btn" title="Text color" onClick={() => setMenu(menu === "colour" ? null : "colour")}>
                    <b className="ai-colour-a">A</b>
                  </button>
                  {menu === "colour" && (
                    <div className={anchor.bottom !== undefined ? "ai-dropdown ai-colour-menu above" : "ai-dropdown ai-colour-menu"}>
                      <div className="ai-menu-title">Text Color</div>
                      <div className="ai-colour-grid">
                        {TEXT_COLOURS.map(([label, value, shown]) => (
                          <button type="button" key={label} title={label} onClick={() => applyFormat("foreColor", value)}>
                            <b style={{ color: shown ?? value }}>A</b>
                          </button>
                        ))}
                      </div>
                      <div className="ai-menu-title">Background</div>
                      <div className="ai-colour-grid">
                        {BACKGROUNDS.map(([label, value]) => (
                          <button type="button" key={label} title={label} onClick={() => applyFormat("hiliteColor", value)}>
                            <span className="ai-swatch" style={{ background: value }} />
                          </button>
                        ))}
                      </div>
                    </div>
                  )}
                </div>
                {[
                  ["Bold (Ctrl+B)", "bold", <b key="b">B</b>],
                  ["Italic (Ctrl+I)", "italic", <i key="i">I</i>],
                  ["Underline (Ctrl+U)", "underline", <u key="u">U</u>],
                  ["Strikethrough", "strikeThrough", <s key="s">S</s>],
                  ["Align Left", "justifyLeft", <span key="l">⇤</span>],
                  ["Align Center", "justifyCenter", <span key="c">≡</span>],
                  ["Align Right", "justifyRight", <span key="r">⇥</span>],
                ].map(([title, cmd, icon]) => (
                  <button type="button" key={cmd as string} className="ai-fmt-btn" title={title as string} onClick={() => applyFormat(cmd as string)}>
                    {icon}
                  </button>
                ))}
              </div>
              <MediaThumbs media={media} onRemove={(i) => setMedia(media.filter((_, k) => k !== i))} />
              <InstructionBox
                ref={boxRef}
                grow
                value={instruction}
                onFocus={() => setMenu(null)}
                onChange={setInstruction}
                onSubmit={submitSelectionInstruction}
                onEscape={() => {
                  setInstruction("");
                  close();
                }}
                onDeleteEmpty={() => deleteHighlighted(true)}
              />
              <div className="ai-bottom-row">
                <ToolbarMediaMenu
                  open={menu === "media"}
                  onToggle={() => setMenu(menu === "media" ? null : "media")}
                  onScreenshot={() => {
                    setMenu(null);
                    invoke("show_overlay_cmd").catch((err) => console.error("Failed to start capture:", err));
                  }}
                  onUpload={async (file) => {
                    setMenu(null);
                    try {
                      const uri = await readFileAsDataUri(file);
                      setMedia((m) => [...m, uri.slice(uri.indexOf(",") + 1)]);
                    } catch (err) {
                      console.error("Failed to read image:", err);
                    }
                  }}
                />
                <SubmitButton disabled={!hasKey} onClick={submitSelectionInstruction} />
              </div>
            </>
          )}
        </div>
      )}
      {showPanel && anchor && (
        <AnswerPanel
          anchor={anchor}
          answer={answer}
          waiting={busy}
          onDismiss={() => {
            dismissAsk();
            clearAll();
            api.current.flushChanges();
          }}
        />
      )}
    </>
  );
}
