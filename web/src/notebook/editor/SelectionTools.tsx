// The selection toolbar on the note: formatting commands and an instruction
// box whose instruction either rewrites the selection in place or asks about
// it (answered in the floating panel).
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { invoke } from "../../native";
import { startAnswerStream, type AnswerStream } from "../../stream";
import { runNoteWrite, streamRequest } from "./aiEdits";
import { classifyInstruction, editQuestion, eraseSchedule, NOTE_ASK_PROMPT, NOTE_EDIT_PROMPT, noteAskQuestion } from "./aiText";
import { AnswerPanel } from "./AnswerPanel";
import type { EditorApi } from "./editorApi";
import { clearSelectionHighlight, highlightRange, highlightsIn, withSelectionBetweenHighlights } from "./highlight";
import { readFileAsDataUri } from "./imageFiles";
import { ToolbarMediaMenu, MediaThumbs } from "./MediaMenu";

export interface Anchor {
  left: number;
  top?: number;
  bottom?: number;
}

// Where a floating tool opens for a rectangle: below it with 200 px to
// spare, else above it, else at the bottom of the window.
export function anchorFor(rect: { left: number; top: number; bottom: number }, winW: number, winH: number, maxLeft = 320): Anchor {
  const left = Math.max(10, Math.min(rect.left, winW - maxLeft));
  if (winH - rect.bottom >= 200) return { left, top: rect.bottom + 8 };
  if (rect.top >= 200) return { left, bottom: winH - rect.top + 8 };
  return { left, bottom: 24 };
}

const TEXT_COLOURS: Array<[string, string, string?]> = [
  ["Default", "inherit", "var(--t2)"],
  ["White", "var(--t1)"],
  ["Gray", "#9CA3AF"],
  ["Red", "#F87171"],
  ["Yellow", "#FBBF24"],
  ["Green", "#34D399"],
  ["Blue", "#60A5FA"],
  ["Purple", "#A78BFA"],
  ["Pink", "#F472B6"],
  ["Orange", "#F97316"],
];
const BACKGROUNDS: Array<[string, string]> = [
  ["Default", "transparent"],
  ["Gray", "rgba(156,163,175,0.2)"],
  ["Red", "rgba(248,113,113,0.2)"],
  ["Yellow", "rgba(251,191,36,0.2)"],
  ["Green", "rgba(52,211,153,0.2)"],
  ["Blue", "rgba(96,165,250,0.2)"],
  ["Purple", "rgba(167,139,250,0.2)"],
  ["Pink", "rgba(244,114,182,0.2)"],
  ["Orange", "rgba(249,115,22,0.2)"],
];

const carriesColour = (el: HTMLElement, bg: boolean) =>
  bg ? el.style.backgroundColor !== "" : el.style.color !== "" || (el.nodeName === "FONT" && el.hasAttribute("color"));

function unwrap(el: Element) {
  el.replaceWith(...Array.from(el.childNodes));
}

// Removes a text or background colour from the highlighted text: inside the
// highlights, and from coloured ancestors, which are split around it.
function clearColour(editor: HTMLElement, bg: boolean) {
  const marks = highlightsIn(editor);
  for (const mark of marks) {
    for (const el of Array.from(mark.querySelectorAll<HTMLElement>("font, span"))) {
      if (!bg && el.nodeName === "FONT" && el.hasAttribute("color")) {
        unwrap(el);
        continue;
      }
      if (el.nodeName === "SPAN") {
        if (bg) el.style.backgroundColor = "";
        else el.style.color = "";
        if ((el.getAttribute("style") ?? "").trim() === "") unwrap(el);
      }
    }
    let child: HTMLElement = mark;
    let ancestor = mark.parentElement;
    while (ancestor && ancestor !== editor) {
      const next = ancestor.parentElement;
      if (carriesColour(ancestor, bg)) {
        const before = ancestor.cloneNode(false) as HTMLElement;
        const after = ancestor.cloneNode(false) as HTMLElement;
        while (ancestor.firstChild && ancestor.firstChild !== child) before.append(ancestor.firstChild);
        while (child.nextSibling) after.append(child.nextSibling);
        const parent = ancestor.parentNode!;
        if ((before.textContent ?? "").trim() !== "") parent.insertBefore(before, ancestor);
        parent.insertBefore(child, ancestor);
        if ((after.textContent ?? "").trim() !== "") parent.insertBefore(after, ancestor);
        ancestor.remove();
      } else if (ancestor.nodeName === "SPAN" && (ancestor.getAttribute("style") ?? "").trim() === "") {
        const keep = ancestor.parentElement;
        unwrap(ancestor);
        ancestor = keep;
        continue;
      } else {
        child = ancestor;
      }
      ancestor = next;
    }
  }
  clearSelectionHighlight(editor);
}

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

  const editor = () => api.current.editor();

  const clearAll = (keepMedia = false) => {
    const ed = editor();
    if (ed) clearSelectionHighlight(ed);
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
      const holder = document.createElement("div");
      holder.append(range.cloneContents());
      html = holder.innerHTML;
    } catch {
      clearAll(true);
      return;
    }
    clearSelectionHighlight(ed);
    const live = s!.rangeCount ? s!.getRangeAt(0) : range;
    const marks = highlightRange(live, ed);
    const rect = (marks[0] ?? live).getBoundingClientRect();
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
      const key = e.key.toLowerCase();
      if ((e.ctrlKey || e.metaKey) && key === "c") {
        const f = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
        if (f && (f.tagName === "TEXTAREA" || f.tagName === "INPUT") && f.selectionStart !== f.selectionEnd) return;
        e.preventDefault();
        void copySelection(st);
        return;
      }
      if ((e.key === "Delete" || e.key === "Backspace") && ed.contains(e.target as Node) && !api.current.isBusy()) {
        if (highlightsIn(ed).length === 0) return;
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

  const copySelection = async (st: SelectionState) => {
    try {
      await navigator.clipboard.write([
        new ClipboardItem({
          "text/plain": new Blob([st.text], { type: "text/plain" }),
          "text/html": new Blob([st.html], { type: "text/html" }),
        }),
      ]);
    } catch {
      await navigator.clipboard.writeText(st.text).catch(() => {});
    }
  };

  const deleteHighlighted = (fromBox: boolean) => {
    const ed = editor();
    if (!ed) return;
    ed.focus({ preventScroll: true });
    withSelectionBetweenHighlights(ed, () => document.execCommand("delete"));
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
    if (highlightsIn(ed).length === 0) return;
    if (command === "foreColor" && (!value || value === "inherit")) {
      clearColour(ed, false);
    } else if (command === "hiliteColor" && value === "transparent") {
      clearColour(ed, true);
    } else {
      withSelectionBetweenHighlights(ed, () => document.execCommand(command, false, value));
    }
    api.current.saveSoon();
    setSel(null);
    setMenu(null);
    window.getSelection()?.removeAllRanges();
  };

  const applyBlockType = (tag: string | "ul" | "ol") => {
    const ed = editor();
    if (!ed || highlightsIn(ed).length === 0) return;
    ed.focus({ preventScroll: true });
    withSelectionBetweenHighlights(ed, () => {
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
    const marks = highlightsIn(ed);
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

  const submit = () => {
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
            <div className="ai-processing">
              <span className="ai-spin">⟳</span> Processing...
            </div>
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
              <textarea
                ref={boxRef}
                className="ai-sel-input"
                rows={1}
                autoFocus
                placeholder="Edit or ask about selection…"
                value={instruction}
                onFocus={() => setMenu(null)}
                onChange={(e) => {
                  setInstruction(e.target.value);
                  e.target.style.height = "auto";
                  e.target.style.height = `${Math.min(120, e.target.scrollHeight)}px`;
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !e.shiftKey) {
                    e.preventDefault();
                    submit();
                  } else if (e.key === "Escape") {
                    e.preventDefault();
                    setInstruction("");
                    close();
                  } else if ((e.key === "Delete" || e.key === "Backspace") && instruction === "") {
                    e.preventDefault();
                    deleteHighlighted(true);
                  }
                }}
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
                <button type="button" className="ai-submit" disabled={!hasKey} onClick={submit}>
                  <img src="/Zelu_icon_new.png" alt="" width={14} height={14} /> AI
                </button>
              </div>
            </>
          )}
        </div>
      )}
      {showPanel && anchor && (
        <AnswerPanel
          anchor={anchor}
          answer={answer}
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
