// The note editor: an uncontrolled contenteditable body whose HTML is set
// only when a note is loaded. Typing, formatting, widgets, images and AI
// results change the live document directly; saves serialize it and store it
// under the id of the note it was loaded from.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { flushSync } from "react-dom";
import { CLOSE_REQUESTED_EVENT, currentWindow, invoke, isInsideShell, subscribe, type DragDropEvent } from "../../native";
import { markdownToNoteHtml } from "../../render";
import { sanitizeToFragment } from "../../sanitize";
import { EditorWidgets } from "./EditorWidgets";
import { LazyWidgets, TYPING_PAUSE, whenIdle } from "./lazyWidgets";
import { CaretBlocks, layOutUntilPainted } from "./caretBlocks";
import { StoredText } from "./storedText";
import { caretRangeAt, insertImageAt, isImagePath, readFileAsDataUri } from "./imageFiles";
import {
  dragImageOut,
  dropTargetAt,
  isRealMove,
  makeFloatingCopy,
  nearWindowEdge,
  placeIndicator,
  removeIndicators,
  resizedWidth,
  selectedWrappers,
  type MoveRecord,
  type ResizeRecord,
} from "./imageMoves";
import {
  IMAGE_HANDLE,
  IMAGE_WRAPPER,
  TABLE_HANDLE,
  cleanEditorContent,
  editorHtml,
  ensureBlock,
  isHtmlNoteText,
  prepareEditorContent,
  serializeNoteHtml,
  wrapLooseImages,
} from "./noteHtml";
import { planIncoming, remember } from "./incomingText";
import { moveRangeTo } from "./textMoves";
import { SelectionTools } from "./SelectionTools";
import { InsertMenu } from "./InsertMenu";
import type { AiSettings, EditorApi } from "./editorApi";
import "./editor.css";

export interface EditorNote {
  id: string;
  title?: string | null;
  text?: string | null;
}

// What the notebook can ask of the mounted editor.
export interface NoteEditorHandle {
  // Puts HTML in as the live content (Undo restores a snapshot this way).
  setContent: (html: string) => void;
  // The live editor's plain text.
  plainText: () => string;
}

// The editor is mounted for one note (keyed by its id) and stores only into
// that note: `save` is bound to it by the notebook.
export interface NoteEditorProps {
  note: EditorNote;
  // The content taken from the note; loaded when `loadKey` changes.
  bodyHtml: string;
  loadKey: string;
  // The note's stored text as another write left it (another window, an
  // Undo): it reaches the loaded editor, which takes it in once no AI
  // request runs, keeping what the user typed.
  incoming?: { text: string; key: number } | null;
  // Keeps the notebook's copy of the content (the input of every save)
  // current; it is given the content's stored text.
  onChange: (text: string) => void;
  // Stores the note with this stored text and the title line; false when
  // the write failed (written to the console after `failureText`, when given).
  save: (text: string, failureText?: string) => Promise<boolean | void>;
  raiseToast: (message: string, undoContent: string | null) => void;
  handleRef: MutableRefObject<NoteEditorHandle | null>;
  // The notebook's provider, key and models; without them the AI tools are off.
  ai?: AiSettings;
}

const SAVE_DELAY = 10;
// A save that falls due while the user types waits for a pause in the
// typing (the keys stay quick), but never longer than this.
const SAVE_MAX_WAIT = 5000;
// The share of an idle moment spent taking the stored forms of a freshly
// loaded note's blocks.
const WARM_SLICE_MS = 6;
const BROWSER_INSERT_DELAY = 50;
const AI_SURFACES = ".ai-sel-toolbar, .ai-insert-menu, .ai-answer-panel, .ai-block-menu, .ai-dropdown";
const NO_AI: AiSettings = { provider: "claude", apiKey: "", openrouterModel: "", geminiModel: "" };

export function NoteEditor(props: NoteEditorProps) {
  const { loadKey } = props;
  // The element stays known after it leaves the page, so that the last
  // changes can still be stored when the editor goes.
  const editorRef = useRef<HTMLDivElement | null>(null);
  // The stored text of the content, kept block by block; leaving the editor
  // stores nothing while the content still is what was loaded or stored.
  const storedRef = useRef<StoredText | null>(null);
  // A change of the blocks' looks that does not count as a change of the note.
  const quietly = (change: () => void) => (storedRef.current ? storedRef.current.unobserved(change) : change());
  const keepEditor = useCallback((el: HTMLDivElement | null) => {
    if (!el || editorRef.current === el) return;
    editorRef.current = el;
    storedRef.current?.dispose();
    storedRef.current = new StoredText(el);
  }, []);
  const alive = useRef(true);
  const loadedKey = useRef<string | null>(null);
  const pending = useRef<number | null>(null);
  // When the pending save fell due, and when a key was last pressed.
  const dueSince = useRef(0);
  const lastKey = useRef(-Infinity);
  const cancelWarm = useRef<(() => void) | null>(null);
  // Formulas and plots: rendered when on screen or near it, the rest in idle
  // moments or as soon as something reads them.
  const lazyRef = useRef<LazyWidgets | null>(null);
  if (lazyRef.current === null) {
    lazyRef.current = new LazyWidgets(
      (apply, now) => (now ? flushSync(apply) : apply()),
      (blocks) => layOutUntilPainted(blocks, quietly),
    );
  }
  const lazy = lazyRef.current;
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const busyOwner = useRef<symbol | null>(null);
  const [dropHighlight, setDropHighlight] = useState(false);
  const osDragActive = useRef(false);
  const resize = useRef<ResizeRecord | null>(null);
  const move = useRef<MoveRecord | null>(null);
  const [noteEpoch, setNoteEpoch] = useState(0);
  // Texts this editor loaded or stored: a text written elsewhere that begins
  // with one of them only added to it.
  const known = useRef<string[]>([]);
  const storeCount = useRef(0);
  // Widget numbers for content added after the load.
  const nextWidget = useRef({ plot: 0, math: 0 });
  // A save asked for while an AI request runs; it happens when the request ends.
  const held = useRef(false);

  const propsRef = useRef(props);
  propsRef.current = props;

  const setBusy = useCallback((owner: symbol | null) => {
    busyOwner.current = owner;
    busyRef.current = owner !== null;
    setBusyState(owner !== null);
  }, []);

  // Stores the editor's content into the note; answers whether the write
  // went through. While an AI request runs the editor holds its half-typed
  // answer: only that request's own store goes through, others wait for its
  // end.
  const store = useCallback(async (failureText?: string, fromAi = false): Promise<boolean> => {
    if (busyRef.current && !fromAi) {
      held.current = true;
      return false;
    }
    const st = storedRef.current;
    const at = st ? st.mark() : 0;
    const text = st ? st.text() : serializeNoteHtml(propsRef.current.bodyHtml);
    propsRef.current.onChange(text);
    remember(known.current, text);
    storeCount.current++;
    const ok = (await propsRef.current.save(text, failureText)) !== false;
    if (ok) st?.stored(text, at);
    return ok;
  }, []);

  const clearPending = () => {
    if (pending.current !== null) window.clearTimeout(pending.current);
    pending.current = null;
  };

  const runPending = useCallback(() => {
    if (pending.current === null) return;
    clearPending();
    void store();
  }, [store]);

  // A save of typing (the editor was left) waits while the user types on in
  // the window, up to a limit; it never waits when the window has lost the
  // focus or is hidden.
  const waitsForPause = useRef(false);
  const runWhenDue = useCallback(() => {
    pending.current = null;
    const now = performance.now();
    const typing = waitsForPause.current && now - lastKey.current < TYPING_PAUSE && now - dueSince.current < SAVE_MAX_WAIT;
    if (typing && document.hasFocus() && !document.hidden) {
      pending.current = window.setTimeout(runWhenDue, Math.max(SAVE_DELAY, TYPING_PAUSE - (now - lastKey.current)));
      return;
    }
    void store();
  }, [store]);

  // The note is stored 10 ms later with the editor's content of that
  // moment (the notebook's copy of the content is taken with it); with
  // `afterTyping`, once the typing pauses.
  const saveSoon = useCallback((afterTyping = false) => {
    const editor = editorRef.current;
    if (!editor || !alive.current) return;
    if (busyRef.current) {
      held.current = true;
      return;
    }
    if (pending.current === null) {
      dueSince.current = performance.now();
      waitsForPause.current = afterTyping;
    } else if (!afterTyping) {
      waitsForPause.current = false;
    }
    clearPending();
    pending.current = window.setTimeout(runWhenDue, SAVE_DELAY);
  }, [runWhenDue]);

  const hasChanges = (): boolean => storedRef.current?.changed() ?? false;

  // Stores typing that no save has taken yet (closing the AI tools, leaving
  // the note).
  const flushChanges = useCallback(() => {
    if (pending.current !== null) {
      runPending();
      return;
    }
    if (busyRef.current || !hasChanges()) return;
    void store();
  }, [runPending, store]);

  // The one way a stored text becomes the editor's content: opening the
  // note, a change made elsewhere, an Undo, the restore after a failed AI
  // request. Widgets are rebuilt for the new content.
  const loadNoteIntoEditor = useCallback((text: string) => {
    const editor = editorRef.current;
    if (!editor) return;
    const t = text ?? "";
    const html = isHtmlNoteText(t) ? t : markdownToNoteHtml(t);
    const noteId = propsRef.current.note.id;
    const fragment = sanitizeToFragment(html);
    const found = prepareEditorContent(fragment, noteId);
    clearPending();
    editor.replaceChildren(fragment);
    ensureBlock(editor);
    const st = storedRef.current!;
    // The loaded content's stored text is worked out when first asked for;
    // idle moments after the first frame take it block by block meanwhile.
    st.loaded(() => {
      const again = sanitizeToFragment(html);
      prepareEditorContent(again, noteId);
      const holder = document.createElement("div");
      holder.append(again);
      ensureBlock(holder);
      return serializeNoteHtml(editorHtml(holder));
    });
    cancelWarm.current?.();
    const warm = () => {
      cancelWarm.current = whenIdle(() => {
        cancelWarm.current = null;
        if (!alive.current) return;
        if (performance.now() - lastKey.current < TYPING_PAUSE) {
          const h = window.setTimeout(warm, TYPING_PAUSE);
          cancelWarm.current = () => window.clearTimeout(h);
          return;
        }
        if (!st.warm(WARM_SLICE_MS)) warm();
      });
    };
    // Not before the loaded note is on screen.
    const first = requestAnimationFrame(warm);
    cancelWarm.current = () => cancelAnimationFrame(first);
    remember(known.current, t);
    if (html !== t) remember(known.current, html);
    nextWidget.current = {
      plot: found.filter((w) => w.type === "plot").length,
      math: found.filter((w) => w.type === "math").length,
    };
    lazy.reset(found, editor);
    setNoteEpoch((e) => e + 1);
  }, [lazy]);

  // Stored content added at the end of the editor, its widgets rendered
  // beside the ones already there.
  const appendStored = useCallback((tail: string) => {
    const editor = editorRef.current;
    if (!editor) return;
    const fragment = sanitizeToFragment(tail);
    const found = prepareEditorContent(fragment, propsRef.current.note.id, nextWidget.current);
    nextWidget.current = {
      plot: nextWidget.current.plot + found.filter((w) => w.type === "plot").length,
      math: nextWidget.current.math + found.filter((w) => w.type === "math").length,
    };
    editor.append(fragment);
    ensureBlock(editor);
    lazy.add(found, editor);
  }, [lazy]);

  // Loading: when the notebook takes the note, unless an AI request is
  // running; then it loads once the request is over.
  useEffect(() => {
    if (busy || loadedKey.current === loadKey) return;
    loadedKey.current = loadKey;
    loadNoteIntoEditor(propsRef.current.bodyHtml);
  }, [loadKey, busy, loadNoteIntoEditor]);

  // A text stored elsewhere into this note. An append (what the save flow
  // does from the popup) is added at the end, so the user's typing and the
  // other window's content both stay and are stored together; any other
  // change replaces the editor only when nothing unsaved is in it, else the
  // user's text is kept and stored, and the toast offers the other version.
  const applyIncoming = useCallback(
    (text: string, storedSince: boolean) => {
      const editor = editorRef.current;
      if (!editor || !alive.current) return;
      const st = storedRef.current!;
      const local = st.text();
      const unsaved = storedSince || pending.current !== null || local !== st.baseText();
      const plan = planIncoming({ incoming: text, known: known.current, local, unsaved });
      if (plan.kind === "none") return;
      if (plan.kind === "load") {
        loadNoteIntoEditor(text);
        return;
      }
      clearPending();
      if (plan.kind === "append") {
        appendStored(plan.tail);
        remember(known.current, text);
        void store();
        return;
      }
      void store();
      propsRef.current.raiseToast("The note was changed in another window; your text was kept", text);
    },
    [appendStored, loadNoteIntoEditor, store],
  );

  const { incoming } = props;
  const appliedIncoming = useRef<number | null>(incoming?.key ?? null);
  const seenIncoming = useRef<{ key: number; stores: number } | null>(null);
  useEffect(() => {
    if (!incoming || appliedIncoming.current === incoming.key) return;
    if (seenIncoming.current?.key !== incoming.key) seenIncoming.current = { key: incoming.key, stores: storeCount.current };
    if (busy) return;
    appliedIncoming.current = incoming.key;
    applyIncoming(incoming.text, seenIncoming.current.stores !== storeCount.current);
  }, [incoming, busy, applyIncoming]);

  // Saves asked for while an AI request ran happen once it is over.
  useEffect(() => {
    if (busy || !held.current) return;
    held.current = false;
    if (hasChanges()) saveSoon();
  }, [busy]); // eslint-disable-line react-hooks/exhaustive-deps

  // Leaving the note (the editor goes when another note is taken): what was
  // typed is stored into this note first.
  useEffect(() => {
    alive.current = true;
    return () => {
      flushChanges();
      alive.current = false;
      setBusy(null);
      lazy.dispose();
      cancelWarm.current?.();
    };
  }, [flushChanges, setBusy, lazy]);

  // The blocks that hold the selection are laid out even when far outside
  // the view (see CaretBlocks).
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const caretBlocks = new CaretBlocks(editor, quietly);
    return () => caretBlocks.dispose();
  }, []);

  // What an edit is about to change is read as loaded first (see StoredText).
  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const onBeforeInput = (e: InputEvent) => {
      const sel = window.getSelection();
      const ranges: { startContainer: Node; endContainer: Node }[] = e.getTargetRanges?.() ?? [];
      if (sel && sel.rangeCount > 0) ranges.push(sel.getRangeAt(0));
      storedRef.current?.keep(ranges);
    };
    editor.addEventListener("beforeinput", onBeforeInput);
    return () => editor.removeEventListener("beforeinput", onBeforeInput);
  }, []);

  // A save that is due happens at once when the window loses the focus, is
  // closed (which hides it), hidden or goes away: nothing typed waits for a
  // pause that may not come.
  useEffect(() => {
    const now = () => {
      if (pending.current !== null) runPending();
    };
    const onVisibility = () => {
      if (document.hidden) now();
    };
    window.addEventListener("blur", now);
    window.addEventListener("pagehide", now);
    document.addEventListener("visibilitychange", onVisibility);
    const dropClose = isInsideShell() ? subscribe(CLOSE_REQUESTED_EVENT, now) : () => {};
    return () => {
      dropClose();
      window.removeEventListener("blur", now);
      window.removeEventListener("pagehide", now);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [runPending]);

  // A selection that takes in formulas or plots not rendered yet has them
  // rendered first, so that what it copies, shows or hands to the AI tools is
  // what the user sees. Find (Ctrl+F) searches the whole note: everything
  // is rendered for it.
  useEffect(() => {
    const onSelection = () => {
      const editor = editorRef.current;
      const sel = window.getSelection();
      if (!editor || !sel || sel.rangeCount === 0 || sel.isCollapsed) return;
      const range = sel.getRangeAt(0);
      if (!range.intersectsNode(editor)) return;
      lazy.renderIn(range);
    };
    const onFind = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "f") lazy.renderIn(null);
    };
    document.addEventListener("selectionchange", onSelection);
    window.addEventListener("keydown", onFind, true);
    return () => {
      document.removeEventListener("selectionchange", onSelection);
      window.removeEventListener("keydown", onFind, true);
    };
  }, [lazy]);

  // Loose text typed into the editor goes into a paragraph, keeping the caret.
  const onInput = () => {
    const editor = editorRef.current;
    if (!editor) return;
    lazy.noteInput();
    lastKey.current = performance.now();
    const loose = Array.from(editor.childNodes).some((n) => n.nodeType === 3 && (n as Text).data.trim() !== "");
    if (!loose && editor.firstChild) return;
    const sel = window.getSelection();
    const anchor = sel && sel.rangeCount ? { node: sel.anchorNode, offset: sel.anchorOffset } : null;
    ensureBlock(editor);
    if (anchor?.node && editor.contains(anchor.node)) {
      const r = document.createRange();
      r.setStart(anchor.node, Math.min(anchor.offset, anchor.node.nodeType === 3 ? (anchor.node as Text).length : anchor.node.childNodes.length));
      r.collapse(true);
      sel!.removeAllRanges();
      sel!.addRange(r);
    }
  };

  const onBlur = (e: React.FocusEvent<HTMLDivElement>) => {
    if (busyRef.current) return;
    const to = e.relatedTarget as Element | null;
    if (to && to.closest?.(AI_SURFACES)) return;
    if (!hasChanges()) return;
    saveSoon(true);
  };

  // Images: selection on click.
  const onClick = (e: React.MouseEvent<HTMLDivElement>) => {
    const editor = editorRef.current;
    if (!editor) return;
    for (const w of selectedWrappers(editor)) w.classList.remove("is-selected");
    editor.classList.remove("has-image-selected");
    const wrapper = (e.target as Element).closest?.(`.${IMAGE_WRAPPER}`) as HTMLElement | null;
    if (wrapper && editor.contains(wrapper)) {
      wrapper.classList.add("is-selected");
      editor.classList.add("has-image-selected");
      const sel = window.getSelection();
      const r = document.createRange();
      r.selectNode(wrapper);
      sel?.removeAllRanges();
      sel?.addRange(r);
    }
  };

  const selectWrapper = (wrapper: HTMLElement) => {
    const editor = editorRef.current!;
    wrapper.classList.add("is-selected");
    editor.classList.add("has-image-selected");
    const r = document.createRange();
    r.selectNode(wrapper);
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(r);
  };

  const isWrapper = (n: Node | null | undefined): n is HTMLElement =>
    !!n && n.nodeType === 1 && (n as Element).classList.contains(IMAGE_WRAPPER);

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    lazy.noteInput();
    lastKey.current = performance.now();
    const editor = editorRef.current;
    if (!editor || e.defaultPrevented || (e.key !== "Backspace" && e.key !== "Delete")) return;
    const chosen = selectedWrappers(editor);
    if (chosen.length > 0) {
      e.preventDefault();
      chosen.forEach((w) => w.remove());
      editor.classList.remove("has-image-selected");
      saveSoon();
      return;
    }
    const sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || !editor.contains(sel.anchorNode)) return;
    const container = sel.anchorNode!;
    const atCaret = container.childNodes[sel.anchorOffset];
    if (isWrapper(atCaret)) {
      e.preventDefault();
      selectWrapper(atCaret);
      return;
    }
    if (e.key === "Backspace" && sel.isCollapsed && sel.anchorOffset === 0) {
      const prev = isWrapper(container.previousSibling) ? container.previousSibling : container.parentNode?.previousSibling;
      if (isWrapper(prev)) {
        e.preventDefault();
        selectWrapper(prev);
      }
    }
  };

  const onCopyOrCut = (e: React.ClipboardEvent<HTMLDivElement>, cut: boolean) => {
    const editor = editorRef.current;
    if (!editor) return;
    // The browser copies the selection's DOM once this handler returns.
    const sel = window.getSelection();
    if (sel && sel.rangeCount > 0 && !sel.isCollapsed) lazy.renderIn(sel.getRangeAt(0));
    const chosen = selectedWrappers(editor);
    if (chosen.length === 0) return;
    e.preventDefault();
    e.clipboardData.setData("text/html", chosen.map((w) => w.outerHTML).join(""));
    e.clipboardData.setData("text/plain", "[Image]");
    if (cut) {
      chosen.forEach((w) => w.remove());
      editor.classList.remove("has-image-selected");
      saveSoon();
    }
  };

  // After the browser has put pasted or dropped HTML in, its images get
  // wrappers (the sanitiser has cleaned them first, see onPaste/onDrop).
  const wrapAfterBrowserInsert = (always: boolean) => {
    window.setTimeout(() => {
      const editor = editorRef.current;
      if (!editor) return;
      const wrapped = wrapLooseImages(editor);
      if (wrapped > 0 || always) saveSoon();
    }, BROWSER_INSERT_DELAY);
  };

  // Pasted and dropped HTML is hostile: it is cleaned by the sanitiser and
  // inserted by us instead of the browser's own insertion.
  const insertCleanHtml = (html: string, range: Range | null) => {
    const editor = editorRef.current!;
    const fragment = sanitizeToFragment(html);
    const sel = window.getSelection();
    let r = range;
    if (!r && sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).startContainer)) r = sel.getRangeAt(0);
    if (r && editor.contains(r.startContainer)) {
      r.deleteContents();
      const last = fragment.lastChild;
      r.insertNode(fragment);
      if (last && sel) {
        const after = document.createRange();
        after.setStartAfter(last);
        after.collapse(true);
        sel.removeAllRanges();
        sel.addRange(after);
      }
    } else {
      editor.append(fragment);
    }
  };

  const onPaste = (e: React.ClipboardEvent<HTMLDivElement>) => {
    const editor = editorRef.current;
    if (!editor) return;
    const items = Array.from(e.clipboardData.items);
    const hasHtml = items.some((i) => i.type === "text/html");
    const image = [...items].reverse().find((i) => i.type.startsWith("image/"));
    if (image && !hasHtml) {
      e.preventDefault();
      const file = image.getAsFile();
      if (!file) return;
      const sel = window.getSelection();
      const range = sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).startContainer) ? sel.getRangeAt(0) : null;
      readFileAsDataUri(file).then(
        (uri) => {
          if (!alive.current) return;
          const after = insertImageAt(editor, uri, range);
          if (after && sel) {
            sel.removeAllRanges();
            sel.addRange(after);
          }
          saveSoon();
        },
        (err) => console.error("Failed to read pasted image:", err),
      );
      return;
    }
    if (hasHtml) {
      e.preventDefault();
      insertCleanHtml(e.clipboardData.getData("text/html"), null);
      wrapAfterBrowserInsert(false);
      return;
    }
    wrapAfterBrowserInsert(false);
  };

  // A selection dragged within the note: its own nodes move to the drop
  // point (the browser would insert a copy; dropped HTML from elsewhere is
  // cleaned and inserted as a copy below).
  const draggedRange = useRef<Range | null>(null);
  const onDragStart = (e: React.DragEvent<HTMLDivElement>) => {
    const editor = editorRef.current;
    const sel = window.getSelection();
    draggedRange.current = null;
    if (!editor || !sel || sel.rangeCount === 0 || sel.isCollapsed || (e.target as Element).closest?.(`.${IMAGE_WRAPPER}`)) return;
    const r = sel.getRangeAt(0);
    if (editor.contains(r.commonAncestorContainer)) draggedRange.current = r.cloneRange();
  };
  const onDragEnd = () => {
    draggedRange.current = null;
  };

  const onDragOver = (e: React.DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = Array.from(e.dataTransfer.types).includes("Files") ? "copy" : "move";
  };

  const onDrop = (e: React.DragEvent<HTMLDivElement>) => {
    const editor = editorRef.current;
    if (!editor) return;
    const files = Array.from(e.dataTransfer.files).filter((f) => f.type.startsWith("image/"));
    if (files.length > 0) {
      e.preventDefault();
      // Files from another application arrive through the shell's drop
      // event; inserting them here as well would insert them twice.
      if (osDragActive.current) return;
      let at = caretRangeAt(document, e.clientX, e.clientY);
      for (const file of files) {
        readFileAsDataUri(file).then(
          (uri) => {
            if (!alive.current) return;
            at = insertImageAt(editor, uri, at);
            saveSoon();
          },
          (err) => console.error("Failed to read dropped image:", file.name, err),
        );
      }
      return;
    }
    const dragged = draggedRange.current;
    draggedRange.current = null;
    if (dragged) {
      e.preventDefault();
      const at = caretRangeAt(document, e.clientX, e.clientY);
      const moved = at ? moveRangeTo(editor, dragged, at) : null;
      if (!moved) return;
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(moved);
      saveSoon();
      return;
    }
    const html = e.dataTransfer.getData("text/html");
    if (html) {
      e.preventDefault();
      insertCleanHtml(html, caretRangeAt(document, e.clientX, e.clientY));
    }
    wrapAfterBrowserInsert(true);
  };

  // Files dropped from other applications (the shell's drop events).
  const onOsDrop = useCallback(
    async (ev: DragDropEvent) => {
      if (ev.type === "enter" || ev.type === "over") {
        osDragActive.current = true;
        setDropHighlight(true);
        return;
      }
      osDragActive.current = false;
      setDropHighlight(false);
      if (ev.type !== "drop") return;
      const editor = editorRef.current;
      if (!editor || !alive.current) return;
      const paths = ev.paths.filter(isImagePath);
      if (paths.length === 0) return;
      const snapshot = editor.innerHTML;
      const x = ev.position.x / (window.devicePixelRatio || 1);
      const y = ev.position.y / (window.devicePixelRatio || 1);
      const box = editor.getBoundingClientRect();
      let at = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom ? caretRangeAt(document, x, y) : null;
      let inserted = 0;
      for (const path of paths) {
        try {
          const uri = await invoke<string>("read_image_as_base64", { path });
          if (!alive.current) return;
          at = insertImageAt(editor, uri, at);
          inserted++;
        } catch (err) {
          console.error("Failed to read dropped image:", path, err);
        }
      }
      if (!alive.current) return;
      if (inserted > 0) {
        saveSoon();
        propsRef.current.raiseToast(`✓ ${inserted} image(s) dropped`, snapshot);
      } else {
        propsRef.current.raiseToast("✗ The dropped image(s) could not be read", null);
      }
    },
    [saveSoon],
  );

  useEffect(() => {
    if (!isInsideShell()) return;
    let alive = true;
    let drop: (() => void) | null = null;
    currentWindow
      .onDragDropEvent((ev) => void onOsDrop(ev))
      .then((fn) => (alive ? (drop = fn) : fn()))
      .catch((err) => console.error("Failed to listen for file drops:", err));
    return () => {
      alive = false;
      drop?.();
    };
  }, [onOsDrop]);

  // Resizing and moving images: presses on the editor, moves and releases on
  // the whole document.
  const onMouseDown = (e: React.MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Element;
    const wrapper = target.closest?.(`.${IMAGE_WRAPPER}`) as HTMLElement | null;
    if (!wrapper) return;
    e.preventDefault();
    const img = wrapper.querySelector("img");
    if (target.classList.contains(IMAGE_HANDLE)) {
      resize.current = {
        wrapper,
        startX: e.clientX,
        startWidth: img ? img.getBoundingClientRect().width : 0,
        right: target.classList.contains("right"),
      };
      return;
    }
    const box = wrapper.getBoundingClientRect();
    move.current = {
      wrapper,
      floating: null,
      startX: e.clientX,
      startY: e.clientY,
      offsetX: e.clientX - box.left,
      offsetY: e.clientY - box.top,
      target: null,
    };
  };

  useEffect(() => {
    const endMove = () => {
      const m = move.current;
      move.current = null;
      if (!m) return;
      m.wrapper.classList.remove("is-dragging");
      m.floating?.remove();
      if (editorRef.current) removeIndicators(editorRef.current);
    };
    const onMoveEvent = (e: MouseEvent) => {
      const r = resize.current;
      if (r) {
        const img = r.wrapper.querySelector("img");
        if (img) img.style.width = `${resizedWidth(r, e.clientX)}px`;
        return;
      }
      const m = move.current;
      const editor = editorRef.current;
      if (!m || !editor || !isRealMove(m, e.clientX, e.clientY)) return;
      e.preventDefault();
      if (nearWindowEdge(e.clientX, e.clientY, window.innerWidth, window.innerHeight)) {
        void dragImageOut(m, endMove);
        return;
      }
      if (!m.floating) {
        m.floating = makeFloatingCopy(m.wrapper);
        document.body.append(m.floating);
        m.wrapper.classList.add("is-dragging");
        window.getSelection()?.removeAllRanges();
      }
      m.floating.style.left = `${e.clientX - m.offsetX}px`;
      m.floating.style.top = `${e.clientY - m.offsetY}px`;
      m.target = dropTargetAt(editor, e.clientY, m.wrapper);
      placeIndicator(editor, m.target);
    };
    const onUp = () => {
      if (resize.current) {
        resize.current = null;
        saveSoon();
        return;
      }
      const m = move.current;
      if (!m) return;
      const editor = editorRef.current;
      endMove();
      if (!m.floating || !editor) return;
      try {
        if (m.target && m.target.parentNode === editor) editor.insertBefore(m.wrapper, m.target);
        else editor.append(m.wrapper);
      } catch (err) {
        console.error("Zelu Drag End - error inserting node:", err);
        if (!editor.contains(m.wrapper)) editor.append(m.wrapper);
      }
      m.wrapper.classList.add("just-dropped");
      window.setTimeout(() => m.wrapper.classList.remove("just-dropped"), 500);
      saveSoon();
    };
    const onLeave = (e: MouseEvent) => {
      if (e.relatedTarget === null && move.current) void dragImageOut(move.current, endMove);
    };
    document.addEventListener("mousemove", onMoveEvent);
    document.addEventListener("mouseup", onUp);
    document.addEventListener("mouseout", onLeave);
    return () => {
      document.removeEventListener("mousemove", onMoveEvent);
      document.removeEventListener("mouseup", onUp);
      document.removeEventListener("mouseout", onLeave);
    };
  }, [saveSoon]);

  // Column resizing and the save shortcut.
  useEffect(() => {
    // Column resizing and the save shortcut store at once, through the same
    // save as every other change, so the note held by the notebook takes the
    // new text and its own "reload-notes" does not reload the editor.
    const storeDirectly = (failureText: string): Promise<boolean> => {
      if (!alive.current) return Promise.resolve(false);
      clearPending();
      return store(failureText);
    };
    const onTableDown = (e: MouseEvent) => {
      const handle = e.target as Element;
      if (!handle.classList?.contains(TABLE_HANDLE)) return;
      const editor = editorRef.current;
      const th = handle.parentElement as HTMLElement | null;
      const table = th?.closest("table");
      if (!editor || !th || !table || !editor.contains(table)) return;
      e.preventDefault();
      e.stopPropagation();
      editor.contentEditable = "false";
      for (const cell of Array.from(table.querySelectorAll<HTMLElement>("th"))) {
        if (!cell.style.width) cell.style.width = `${cell.getBoundingClientRect().width}px`;
      }
      const startX = e.clientX;
      const startWidth = th.getBoundingClientRect().width;
      const onMoveCol = (ev: MouseEvent) => {
        th.style.width = `${Math.max(30, startWidth + ev.clientX - startX)}px`;
      };
      const onUpCol = () => {
        document.removeEventListener("mousemove", onMoveCol);
        document.removeEventListener("mouseup", onUpCol);
        editor.contentEditable = "true";
        void storeDirectly("Failed to save resized table content:");
      };
      document.addEventListener("mousemove", onMoveCol);
      document.addEventListener("mouseup", onUpCol);
    };
    const onSaveKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "s" || e.altKey) return;
      e.preventDefault();
      e.stopPropagation();
      void storeDirectly("Failed to save via shortcut:").then((ok) => {
        if (ok && alive.current) propsRef.current.raiseToast("✓ Saved", null);
      });
    };
    document.addEventListener("mousedown", onTableDown, true);
    window.addEventListener("keydown", onSaveKey, true);
    return () => {
      document.removeEventListener("mousedown", onTableDown, true);
      window.removeEventListener("keydown", onSaveKey, true);
    };
  }, [store]);

  const api: EditorApi = {
    editor: () => (alive.current ? editorRef.current : null),
    heldNote: () => (alive.current ? { id: propsRef.current.note.id, title: propsRef.current.note.title ?? "" } : null),
    isBusy: () => busyRef.current,
    beginBusy: () => {
      const token = Symbol("ai-request");
      setBusy(token);
      return token;
    },
    endBusy: (token) => {
      if (busyOwner.current === token) setBusy(null);
    },
    ownsBusy: (token) => alive.current && busyOwner.current === token,
    saveSoon: () => saveSoon(),
    flushChanges,
    storeAfterAi: async (noteId, _title, failureText) => {
      const editor = editorRef.current;
      if (!editor || !alive.current || propsRef.current.note.id !== noteId) return;
      cleanEditorContent(editor);
      ensureBlock(editor);
      clearPending();
      await store(failureText, true);
    },
    restoreSnapshot: (noteId, html) => {
      const editor = editorRef.current;
      if (!editor || !alive.current || propsRef.current.note.id !== noteId) return false;
      loadNoteIntoEditor(serializeNoteHtml(html));
      return true;
    },
    showToast: (m, u) => {
      if (alive.current) propsRef.current.raiseToast(m, u);
    },
    ai: () => propsRef.current.ai ?? NO_AI,
    registerClear: () => {},
    renderWidgets: () => {
      lazy.renderIn(null);
    },
  };
  const apiRef = useRef(api);
  apiRef.current = api;

  useEffect(() => {
    props.handleRef.current = {
      setContent: (html) => loadNoteIntoEditor(serializeNoteHtml(html)),
      plainText: () => {
        lazy.renderIn(null);
        return editorRef.current?.innerText ?? "";
      },
    };
    return () => {
      props.handleRef.current = null;
    };
  }, [props.handleRef, loadNoteIntoEditor]);

  return (
    <div className="nc-ai">
      {dropHighlight && <div className="note-drop-highlight" />}
      {/* The note's text size is the wrapper's (see editor.css). */}
      <div className="note-text">
        <div
          ref={keepEditor}
          // While an AI request writes into the note, every block is laid out
          // (see editor.css). An attribute, not a class: the image selection
          // sets a class of its own on the element.
          className="md-body"
          data-ai-busy={busy ? "" : undefined}
          contentEditable
          suppressContentEditableWarning
          spellCheck={false}
          onInput={onInput}
          onBlur={onBlur}
          onClick={onClick}
          onKeyDown={onKeyDown}
          onCopy={(e) => onCopyOrCut(e, false)}
          onCut={(e) => onCopyOrCut(e, true)}
          onPaste={onPaste}
          onDragStart={onDragStart}
          onDragEnd={onDragEnd}
          onDragOver={onDragOver}
          onDrop={onDrop}
          onMouseDown={onMouseDown}
        />
      </div>
      <EditorWidgets lazy={lazy} />
      <SelectionTools api={apiRef} noteEpoch={noteEpoch} />
      <InsertMenu api={apiRef} noteEpoch={noteEpoch} />
    </div>
  );
}
