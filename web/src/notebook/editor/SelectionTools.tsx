// The selection tools on the note: the shared core with the note's surface.
// A selection inside the editor is highlighted with marks of its own; the
// toolbar allows formatting, colours, align, "Turn into" and media; an edit
// erases the highlighted text in the note and types the answer in its place.
import { useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { invoke } from "../../native";
import { clearColour } from "../../selection/colour";
import { FullToolbar, type BlockType, type ToolbarMenu } from "../../selection/FullToolbar";
import { editQuestion, eraseSchedule, NOTE_ASK_PROMPT, NOTE_EDIT_PROMPT, noteAskQuestion } from "../../selection/instructions";
import { MarkHighlight } from "../../selection/markHighlight";
import { NOTEBOOK_PLACEMENT } from "../../selection/placement";
import { AnswerPanel } from "../../selection/SelectionPanels";
import { streamRequest } from "../../selection/aiSettings";
import {
  useSelectionTools,
  type BusyFlag,
  type EditControl,
  type HeldSelection,
  type SelectionSurface,
  type SelectionTools as Tools,
} from "../../selection/useSelectionTools";
import { runNoteWrite } from "./aiEdits";
import type { EditorApi } from "./editorApi";
import { readUploadedImage } from "./imageFiles";
import { isEmptyBlock } from "./noteHtml";

// The note keeps nothing of a selection besides its text and marks.
type NoteHold = Record<string, never>;
type NoteHeld = HeldSelection<NoteHold>;

// The marks of a held note selection (the core keeps them as its highlight).
const marksOf = (held: NoteHeld | null): MarkHighlight => {
  const h = held?.highlight;
  return h instanceof MarkHighlight ? h : MarkHighlight.none();
};

export function SelectionTools({ api, noteEpoch }: { api: MutableRefObject<EditorApi>; noteEpoch: number }) {
  const [media, setMedia] = useState<string[]>([]);
  const [menu, setMenu] = useState<ToolbarMenu>(null);
  const mediaRef = useRef(media);
  mediaRef.current = media;
  const core = useRef<Tools<NoteHold> | null>(null);

  const editor = () => api.current.editor();

  // The editor's AI-busy flag, shared with the insert menu and the title.
  const busy = useMemo<BusyFlag>(
    () => ({
      isBusy: () => api.current.isBusy(),
      begin: () => api.current.beginBusy(),
      end: (token) => api.current.endBusy(token),
      owns: (token) => api.current.ownsBusy(token),
    }),
    [api],
  );

  // Takes the marks out of the held selection: the caller uses them up.
  const takeMarks = (): MarkHighlight => {
    const h = core.current?.takeHighlight();
    return h instanceof MarkHighlight ? h : MarkHighlight.none();
  };

  // The toolbar is done with the selection (its marks already used up).
  const doneWithSelection = () => {
    core.current?.clearSelectionHighlight();
    setMenu(null);
  };

  const deleteHighlighted = (fromBox: boolean) => {
    const ed = editor();
    if (!ed) return;
    ed.focus({ preventScroll: true });
    takeMarks().runOnSelection(() => document.execCommand("delete"));
    doneWithSelection();
    if (fromBox) setMedia([]);
    api.current.saveSoon();
  };

  const applyFormat = (command: string, value?: string) => {
    const ed = editor();
    if (!ed) return;
    ed.focus({ preventScroll: true });
    document.execCommand("styleWithCSS", false, "true");
    if (!window.getSelection()) return;
    if (marksOf(core.current?.held ?? null).isEmpty) return;
    const h = takeMarks();
    const clearing =
      command === "foreColor" && (!value || value === "inherit") ? "text" : command === "hiliteColor" && value === "transparent" ? "bg" : null;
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
    doneWithSelection();
    window.getSelection()?.removeAllRanges();
  };

  const applyBlockType = (tag: BlockType) => {
    const ed = editor();
    if (!ed || marksOf(core.current?.held ?? null).isEmpty) return;
    const h = takeMarks();
    ed.focus({ preventScroll: true });
    h.runOnSelection(() => {
      if (tag === "ul") document.execCommand("insertUnorderedList");
      else if (tag === "ol") document.execCommand("insertOrderedList");
      else document.execCommand("formatBlock", false, tag);
    });
    api.current.saveSoon();
    doneWithSelection();
  };

  const editNoteSelection = (held: NoteHeld, instr: string, control: EditControl) => {
    const a = api.current;
    const ed = a.editor();
    const note = a.heldNote();
    if (!ed || !note || !a.ai().apiKey) return;
    const token = a.beginBusy();
    const snapshot = ed.innerHTML;
    const marker = document.createElement("span");
    marker.id = "ai-edit-marker";
    marker.className = "ai-edit-streaming";
    const marks = takeMarks().live;
    const erasing = document.createElement("span");
    erasing.className = "ai-edit-erasing";
    erasing.textContent = marks.map((m) => m.textContent ?? "").join("");
    if (marks.length > 0) {
      marks[0].replaceWith(erasing);
      for (const m of marks.slice(1)) {
        const li = m.closest("li");
        m.remove();
        if (li && isEmptyBlock(li)) li.remove();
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
    control.start();
    setMenu(null);
    runNoteWrite({
      api: a,
      token,
      noteId: note.id,
      title: note.title,
      snapshot,
      mode: "edit",
      request: streamRequest(a.ai(), mediaRef.current, editQuestion(held.text, instr), NOTE_EDIT_PROMPT),
      markerReady,
      texts: { saveFailed: "Failed to save edited note:", done: "✓ Text updated", failed: "✗ Edit failed: " },
      onFinished: () => {
        control.done();
        setMedia([]);
      },
    });
  };

  const surface: SelectionSurface<NoteHold> = {
    active: true,
    ready: () => api.current.editor() !== null && api.current.heldNote() !== null,
    busy,
    placement: NOTEBOOK_PLACEMENT,
    containerOf: (range) => {
      const ed = api.current.editor();
      return ed && ed.contains(range.commonAncestorContainer) ? ed : null;
    },
    describe: () => ({}),
    paint: (range, ed) => MarkHighlight.wrap(range, ed),
    keepsOpen: (t) => t.closest(".ai-insert-menu") !== null || api.current.editor()?.contains(t) === true,
    // Closing the toolbar stores what is pending in the note.
    onClosed: () => {
      setMenu(null);
      setMedia([]);
      api.current.flushChanges();
    },
    onKeyDown: (e, held) => {
      const ed = api.current.editor();
      if (!held || !ed) return;
      if ((e.key === "Delete" || e.key === "Backspace") && ed.contains(e.target as Node) && !api.current.isBusy()) {
        if (marksOf(held).isEmpty) return;
        e.preventDefault();
        deleteHighlighted(false);
      }
    },
    edit: editNoteSelection,
    ask: (held, q) => {
      const a = api.current;
      if (!a.ai().apiKey) return null;
      return {
        request: streamRequest(a.ai(), mediaRef.current, noteAskQuestion(held.text, q), NOTE_ASK_PROMPT),
        rejectedText: "AI ask failed:",
        onRejected: () => setMedia([]),
      };
    },
    panelWhileWaiting: false,
    hasKey: api.current.ai().apiKey !== "",
  };
  const t = useSelectionTools(surface);
  core.current = t;

  useEffect(() => {
    api.current.registerClear("selection", () => {
      core.current?.reset();
      setMenu(null);
      setMedia([]);
    });
  }); // eslint-disable-line react-hooks/exhaustive-deps

  // The note was loaded again: what was held is gone with its content.
  useEffect(() => {
    core.current?.clearSelectionHighlight();
  }, [noteEpoch]);

  // A selection read away closes the menus with it.
  useEffect(() => {
    if (!t.held) setMenu(null);
  }, [t.held]);

  const anchor = t.anchor;
  if (!anchor) return null;
  if (t.showPanel) return <AnswerPanel anchor={anchor} answer={t.answer ?? ""} waiting={t.processing} onDismiss={t.dismiss} />;
  return (
    <FullToolbar
      ref={t.fieldRef}
      anchor={anchor}
      processing={t.processing}
      hasKey={t.hasKey}
      menu={menu}
      setMenu={setMenu}
      applyFormat={applyFormat}
      applyBlockType={applyBlockType}
      media={media}
      onRemoveMedia={(i) => setMedia(media.filter((_, k) => k !== i))}
      onScreenshot={() => {
        setMenu(null);
        invoke("show_overlay_cmd").catch((err) => console.error("Failed to start capture:", err));
      }}
      onUpload={async (file) => {
        setMenu(null);
        const b64 = await readUploadedImage(file);
        if (b64 !== null) setMedia((m) => [...m, b64]);
      }}
      box={{
        value: t.instruction,
        onChange: t.setInstruction,
        onSubmit: t.submitSelectionInstruction,
        onEscape: t.escape,
        onDeleteEmpty: () => deleteHighlighted(true),
      }}
    />
  );
}
