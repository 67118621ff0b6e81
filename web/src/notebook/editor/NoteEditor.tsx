// The note editor: an uncontrolled contenteditable body whose HTML is set
// only when a note is loaded. Typing, formatting, widgets, images and AI
// results change the live document directly; saves serialize it and store it
// under the id of the note it was loaded from.
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useRef,
  useState,
  type MutableRefObject,
} from "react";
import { currentWindow, invoke, isInsideShell, type DragDropEvent } from "../../native";
import { markdownToNoteHtml } from "../../render";
import { sanitizeToFragment } from "../../sanitize";
import { EditorWidgets } from "./EditorWidgets";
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
  ensureBlock,
  isHtmlNoteText,
  prepareEditorContent,
  serializeNoteHtml,
  wrapLooseImages,
  type EditorWidget,
} from "./noteHtml";
import { storeNoteContent, type StoredContent } from "./saveNote";
import { SelectionTools } from "./SelectionTools";
import { InsertMenu } from "./InsertMenu";
import type { AiSettings, EditorApi } from "./editorApi";
import "./editor.css";

export interface EditorNote {
  id: string;
  title?: string | null;
  text?: string | null;
}

export interface NoteEditorProps {
  // The full record of the selected note (activeNote); null until it has
  // been fetched or when nothing is selected.
  note: EditorNote | null;
  selectedNoteId: string | null;
  // The title line's current text; it belongs to the selected note.
  titleText: string;
  // The last known HTML of the editor, the input of every save.
  bodyHtmlRef: MutableRefObject<string>;
  // A write of the note's content and title went through; the held record
  // of that note (only that one) takes the new values.
  onStored: (content: StoredContent) => void;
  reloadNotes: () => Promise<void> | void;
  showToast: (message: string, undoContent: string | null, noteId: string) => void;
  ai: AiSettings;
}

export interface SaveOptions {
  title?: string;
  html?: string;
  // The note the title or HTML belongs to; defaults to the note in the editor.
  noteId?: string;
}

export interface NoteEditorHandle {
  saveCurrentNote: (options?: SaveOptions) => Promise<void>;
  // Puts HTML into the editor as its live content when it still holds that note.
  setLiveContent: (noteId: string, html: string) => boolean;
  plainText: () => string;
  heldNoteId: () => string | null;
}

interface HeldNote {
  id: string;
  title: string;
  text: string; // the stored text last loaded or written
  baseline: string; // the editor's serialized content right after the last load or save
}

const SAVE_DELAY = 10;
const BROWSER_INSERT_DELAY = 50;
const AI_SURFACES = ".ai-sel-toolbar, .ai-insert-menu, .ai-answer-panel, .ai-block-menu, .ai-dropdown";

export const NoteEditor = forwardRef<NoteEditorHandle, NoteEditorProps>(function NoteEditor(props, ref) {
  const { note, selectedNoteId } = props;
  const editorRef = useRef<HTMLDivElement>(null);
  const held = useRef<HeldNote | null>(null);
  const inflight = useRef<StoredContent[]>([]);
  const knownText = useRef(new Map<string, string>());
  const pending = useRef<{ timer: number; id: string; html: string } | null>(null);
  const [widgets, setWidgets] = useState<EditorWidget[]>([]);
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const [dropHighlight, setDropHighlight] = useState(false);
  const osDragActive = useRef(false);
  const resize = useRef<ResizeRecord | null>(null);
  const move = useRef<MoveRecord | null>(null);
  const dropUndo = useRef<string | null>(null);
  const [noteEpoch, setNoteEpoch] = useState(0);

  const propsRef = useRef(props);
  propsRef.current = props;

  const busyOwner = useRef<symbol | null>(null);
  const setBusy = useCallback((owner: symbol | null) => {
    busyOwner.current = owner;
    busyRef.current = owner !== null;
    setBusyState(owner !== null);
  }, []);

  // The title that goes with the held note's content: the title line while
  // it belongs to that note, else the title last stored for it.
  const titleFor = (id: string): string => {
    const p = propsRef.current;
    if (p.selectedNoteId === id && held.current?.id === id) return p.titleText;
    return held.current?.id === id ? held.current.title : "";
  };

  const store = useCallback(async (id: string, title: string, html: string, failureText?: string) => {
    const text = serializeNoteHtml(html);
    const write: StoredContent = { id, title, text };
    inflight.current.push(write);
    const stored = await storeNoteContent(id, title, html, failureText);
    inflight.current = inflight.current.filter((w) => w !== write);
    if (!stored) return null;
    knownText.current.set(id, stored.text);
    const h = held.current;
    if (h && h.id === id) {
      h.title = stored.title;
      h.text = stored.text;
      const editor = editorRef.current;
      h.baseline = editor ? serializeNoteHtml(editor.innerHTML) : stored.text;
    }
    propsRef.current.onStored(stored);
    return stored;
  }, []);

  const runPending = useCallback(() => {
    const p = pending.current;
    if (!p) return;
    window.clearTimeout(p.timer);
    pending.current = null;
    // The editor's content at this moment when it still holds that note,
    // else the content taken when the save was asked for.
    const editor = editorRef.current;
    const html = editor && held.current?.id === p.id ? editor.innerHTML : p.html;
    void store(p.id, titleFor(p.id), html);
  }, [store]);

  // bodyHtml becomes the editor's HTML; the note is stored 10 ms later.
  const saveSoon = useCallback(() => {
    const editor = editorRef.current;
    const h = held.current;
    if (!editor || !h) return;
    const html = editor.innerHTML;
    propsRef.current.bodyHtmlRef.current = html;
    if (pending.current) window.clearTimeout(pending.current.timer);
    pending.current = { timer: window.setTimeout(runPending, SAVE_DELAY), id: h.id, html };
  }, [runPending]);

  const hasChanges = (): boolean => {
    const editor = editorRef.current;
    const h = held.current;
    if (!editor || !h) return false;
    return serializeNoteHtml(editor.innerHTML) !== h.baseline;
  };

  // Stores typing that no save has taken yet (blur, note switch, closing
  // the AI tools).
  const flushChanges = useCallback(() => {
    if (pending.current) {
      runPending();
      return;
    }
    if (busyRef.current || !hasChanges()) return;
    saveSoon();
    runPending();
  }, [runPending, saveSoon]);

  const aiClears = useRef(new Map<string, () => void>());
  const clearAiState = () => {
    setBusy(null);
    aiClears.current.forEach((fn) => fn());
  };

  const loadNote = useCallback((n: EditorNote) => {
    const editor = editorRef.current;
    if (!editor) return;
    const t = n.text ?? "";
    const html = isHtmlNoteText(t) ? t : markdownToNoteHtml(t);
    const fragment = sanitizeToFragment(html);
    const found = prepareEditorContent(fragment, n.id);
    editor.replaceChildren(fragment);
    ensureBlock(editor);
    held.current = { id: n.id, title: n.title ?? "", text: t, baseline: serializeNoteHtml(editor.innerHTML) };
    knownText.current.set(n.id, t);
    propsRef.current.bodyHtmlRef.current = t;
    setWidgets(found);
    setNoteEpoch((e) => e + 1);
  }, []);

  // Another note selected: what was typed into this one is stored under its
  // id first, and the AI tools let go of it (their late results are dropped).
  useEffect(() => {
    const h = held.current;
    if (!h || h.id === selectedNoteId) return;
    if (!busyRef.current) flushChanges();
    clearAiState();
  }, [selectedNoteId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Loading: when the record of the selected note is there, the editor is
  // not busy and it does not hold that record's title and text already.
  useEffect(() => {
    const h = held.current;
    if (selectedNoteId === null) {
      held.current = null;
      setWidgets([]);
      return;
    }
    if (!note || note.id !== selectedNoteId || busyRef.current) return;
    if (h && h.id === note.id) {
      const title = note.title ?? "";
      const text = note.text ?? "";
      const ours = (w: { title: string; text: string }) => w.title === title && w.text === text;
      if (ours(h) || inflight.current.some((w) => w.id === note.id && ours(w))) return;
    }
    loadNote(note);
  }, [note, selectedNoteId, busy, loadNote]);


  useEffect(() => () => flushChanges(), [flushChanges]);

  // Loose text typed into the editor goes into a paragraph, keeping the caret.
  const onInput = () => {
    const editor = editorRef.current;
    if (!editor) return;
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
    saveSoon();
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
    if (!editor || !held.current) return;
    const items = Array.from(e.clipboardData.items);
    const hasHtml = items.some((i) => i.type === "text/html");
    const image = [...items].reverse().find((i) => i.type.startsWith("image/"));
    if (image && !hasHtml) {
      e.preventDefault();
      const file = image.getAsFile();
      if (!file) return;
      const sel = window.getSelection();
      const range = sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).startContainer) ? sel.getRangeAt(0) : null;
      const noteId = held.current.id;
      readFileAsDataUri(file).then(
        (uri) => {
          if (held.current?.id !== noteId) return;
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

  const onDragOver = (e: React.DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = Array.from(e.dataTransfer.types).includes("Files") ? "copy" : "move";
  };

  const onDrop = (e: React.DragEvent<HTMLDivElement>) => {
    const editor = editorRef.current;
    if (!editor || !held.current) return;
    const files = Array.from(e.dataTransfer.files).filter((f) => f.type.startsWith("image/"));
    if (files.length > 0) {
      e.preventDefault();
      // Files from another application arrive through the shell's drop
      // event; inserting them here as well would insert them twice.
      if (osDragActive.current) return;
      let at = caretRangeAt(document, e.clientX, e.clientY);
      const noteId = held.current.id;
      for (const file of files) {
        readFileAsDataUri(file).then(
          (uri) => {
            if (held.current?.id !== noteId) return;
            at = insertImageAt(editor, uri, at);
            saveSoon();
          },
          (err) => console.error("Failed to read dropped image:", file.name, err),
        );
      }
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
      const h = held.current;
      if (!editor || !h) return;
      const paths = ev.paths.filter(isImagePath);
      if (paths.length === 0) return;
      const noteId = h.id;
      dropUndo.current = editor.innerHTML;
      const x = ev.position.x / (window.devicePixelRatio || 1);
      const y = ev.position.y / (window.devicePixelRatio || 1);
      const box = editor.getBoundingClientRect();
      let at = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom ? caretRangeAt(document, x, y) : null;
      let inserted = 0;
      for (const path of paths) {
        try {
          const uri = await invoke<string>("read_image_as_base64", { path });
          if (held.current?.id !== noteId) return;
          at = insertImageAt(editor, uri, at);
          inserted++;
        } catch (err) {
          console.error("Failed to read dropped image:", path, err);
        }
      }
      if (held.current?.id !== noteId) return;
      if (inserted > 0) {
        saveSoon();
        propsRef.current.showToast(`✓ ${inserted} image(s) dropped`, dropUndo.current, noteId);
      } else {
        propsRef.current.showToast("✗ The dropped image(s) could not be read", null, noteId);
      }
    },
    [saveSoon],
  );

  useEffect(() => {
    if (selectedNoteId === null || !isInsideShell()) return;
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
  }, [selectedNoteId !== null, onOsDrop]); // eslint-disable-line react-hooks/exhaustive-deps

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
    const storeDirectly = async (failureText: string): Promise<boolean> => {
      const editor = editorRef.current;
      const h = held.current;
      const p = propsRef.current;
      if (!h) return false;
      if (pending.current) window.clearTimeout(pending.current.timer);
      pending.current = null;
      const html = editor ? editor.innerHTML : p.bodyHtmlRef.current;
      p.bodyHtmlRef.current = editor ? serializeNoteHtml(html) : html;
      const stored = await store(h.id, titleFor(h.id), html, failureText);
      if (!stored) return false;
      await p.reloadNotes();
      return true;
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
      const h = held.current;
      if (!h) return;
      const noteId = h.id;
      void storeDirectly("Failed to save via shortcut:").then((ok) => {
        if (ok) propsRef.current.showToast("✓ Saved", null, noteId);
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
    editor: () => editorRef.current,
    heldNote: () => (held.current ? { id: held.current.id, title: titleFor(held.current.id) } : null),
    isBusy: () => busyRef.current,
    beginBusy: () => {
      const token = Symbol("ai-request");
      setBusy(token);
      return token;
    },
    endBusy: (token) => {
      if (busyOwner.current === token) setBusy(null);
    },
    ownsBusy: (token) => busyOwner.current === token,
    saveSoon,
    flushChanges,
    storeAfterAi: async (noteId, title, failureText) => {
      const editor = editorRef.current;
      if (!editor || held.current?.id !== noteId) return;
      cleanEditorContent(editor);
      ensureBlock(editor);
      const html = editor.innerHTML;
      propsRef.current.bodyHtmlRef.current = serializeNoteHtml(html);
      if (pending.current) window.clearTimeout(pending.current.timer);
      pending.current = null;
      const stored = await store(noteId, title, html, failureText);
      if (stored) await propsRef.current.reloadNotes();
    },
    restoreSnapshot: (noteId, html) => {
      const editor = editorRef.current;
      if (!editor || held.current?.id !== noteId) return false;
      const fragment = sanitizeToFragment(html);
      editor.replaceChildren(fragment);
      return true;
    },
    showToast: (m, u, id) => propsRef.current.showToast(m, u, id),
    ai: () => propsRef.current.ai,
    registerClear: (key, fn) => {
      aiClears.current.set(key, fn);
    },
  };
  const apiRef = useRef(api);
  apiRef.current = api;

  useImperativeHandle(
    ref,
    () => ({
      saveCurrentNote: async (options = {}) => {
        const h = held.current;
        const id = options.noteId ?? h?.id ?? null;
        if (!id) return;
        if (h && id === h.id) {
          const editor = editorRef.current;
          const html = options.html ?? (editor ? editor.innerHTML : propsRef.current.bodyHtmlRef.current);
          await store(id, options.title ?? titleFor(id), html);
          return;
        }
        // A title typed for a note that is no longer in the editor is stored
        // with that note's own last known content, never with this one's.
        const text = knownText.current.get(id);
        if (text === undefined || options.title === undefined) return;
        await store(id, options.title, options.html ?? text);
      },
      setLiveContent: (noteId, html) => apiRef.current.restoreSnapshot(noteId, html),
      plainText: () => editorRef.current?.innerText ?? "",
      heldNoteId: () => held.current?.id ?? null,
    }),
    [store],
  );

  return (
    <div className="nc-ai">
      {dropHighlight && <div className="note-drop-highlight" />}
      <div
        ref={editorRef}
        className="md-body"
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
        onDragOver={onDragOver}
        onDrop={onDrop}
        onMouseDown={onMouseDown}
      />
      <EditorWidgets widgets={widgets} />
      <SelectionTools api={apiRef} noteEpoch={noteEpoch} />
      <InsertMenu api={apiRef} noteEpoch={noteEpoch} />
    </div>
  );
});
