// The routines that the note's AI tools share: the request arguments,
// streaming an answer into a marker in the note, placing the final answer,
// and the whole run of an edit or insertion that writes into the note.
import { markdownToNoteHtml } from "../../render";
import { sanitizeHtml, sanitizeToFragment } from "../../sanitize";
import { TypewriterQueue, startAnswerStream, type AnswerStream, type AnswerStreamRequest } from "../../stream";
import { shapeFinalHtml, type InsertKind } from "./aiText";
import type { EditorApi } from "./editorApi";
import { AI_DONE, dropClass } from "./noteHtml";

export const NOTE_DRAIN_CAP_MS = 3000;
export const AFTER_DRAIN_MS = 200;
export const GLOW_MS = 1500;

// Types streamed text into the marker, appending to one text node of its own.
export class MarkerTyping {
  readonly queue: TypewriterQueue;
  private node: Text | null = null;

  constructor(private readonly marker: HTMLElement) {
    this.queue = new TypewriterQueue((_typed, added) => this.append(added));
  }

  private append(text: string): void {
    if (!this.node || this.node.parentNode !== this.marker) {
      this.node = this.marker.ownerDocument.createTextNode("");
      this.marker.append(this.node);
    }
    this.node.appendData(text);
  }

  // Waits for the queue (at most 3 s), then 200 ms more.
  async finish(): Promise<void> {
    await this.queue.drain(NOTE_DRAIN_CAP_MS);
    this.queue.stop();
    await new Promise((r) => setTimeout(r, AFTER_DRAIN_MS));
  }
}

// Replaces the marker by the final answer. Nothing is placed when the marker
// has left the document (the note was reloaded or left). The answer is model
// output: it goes through the sanitiser before it becomes part of the note.
export function placeFinalAnswer(editor: HTMLElement, marker: HTMLElement, fullText: string, mode: "edit" | InsertKind): boolean {
  if (!marker.isConnected || !editor.contains(marker)) return false;
  const doc = editor.ownerDocument;
  editor.focus({ preventScroll: true });
  const sel = doc.getSelection();
  const range = doc.createRange();
  range.selectNode(marker);
  sel?.removeAllRanges();
  sel?.addRange(range);
  const html = shapeFinalHtml(markdownToNoteHtml(fullText), fullText, mode);
  let inserted = false;
  try {
    inserted = doc.execCommand("insertHTML", false, sanitizeHtml(html));
  } catch {
    inserted = false;
  }
  if (!inserted) {
    const r = sel && sel.rangeCount ? sel.getRangeAt(0) : range;
    r.deleteContents();
    r.insertNode(sanitizeToFragment(html, doc));
  }
  if (marker.isConnected) marker.remove();
  sel?.removeAllRanges();
  // The placed answer glows briefly, an edit's and an insertion's alike.
  const done = Array.from(editor.querySelectorAll(`.${AI_DONE}`));
  setTimeout(() => {
    for (const el of done) dropClass(el, AI_DONE);
  }, GLOW_MS);
  return true;
}

export interface NoteWriteRun {
  api: EditorApi;
  token: symbol;
  noteId: string;
  title: string;
  snapshot: string;
  mode: "edit" | InsertKind;
  request: AnswerStreamRequest;
  // Resolves with the marker once typing may start (after an erase).
  markerReady: Promise<HTMLElement>;
  texts: { saveFailed: string; done: string; failed: string };
  // Clears the tool's own state at the end, on success and on failure.
  onFinished: () => void;
}

// An edit or insertion that types into the note. Its result belongs to the
// note it started on: nothing is placed, restored, stored or offered for Undo
// once the editor holds another note or the request lost the busy flag.
export function runNoteWrite(run: NoteWriteRun): AnswerStream {
  const { api, token } = run;
  let settled = false;
  let typing: MarkerTyping | null = null;
  const early: string[] = [];
  void run.markerReady.then((marker) => {
    typing = new MarkerTyping(marker);
    early.forEach((t) => typing!.queue.push(t));
    early.length = 0;
  });
  const current = () => api.ownsBusy(token) && api.heldNote()?.id === run.noteId;

  // Whatever happens while placing or storing, the busy flag and the tool's
  // state end with the run, or the editor would stay locked.
  const finish = (toast: [string, string | null] | null) => {
    if (!api.ownsBusy(token)) return;
    api.endBusy(token);
    run.onFinished();
    if (toast) api.showToast(toast[0], toast[1], run.noteId);
  };
  const failedToast = (error: string): [string, null] => [`${run.texts.failed}${error.slice(0, 80)}`, null];

  const fail = (error: string) => {
    if (settled) return;
    settled = true;
    typing?.queue.stop();
    if (!api.ownsBusy(token)) return;
    try {
      api.restoreSnapshot(run.noteId, run.snapshot);
    } finally {
      finish(failedToast(error));
    }
  };

  return startAnswerStream(run.request, {
    onChunk: (text) => {
      if (typing) typing.queue.push(text);
      else early.push(text);
    },
    onEnd: async (fullText) => {
      if (settled) return;
      settled = true;
      let toast: [string, string | null] | null = null;
      let placed = false;
      try {
        const marker = await run.markerReady;
        if (!typing) typing = new MarkerTyping(marker);
        await typing.finish();
        if (!current()) return;
        const editor = api.editor();
        if (editor) placeFinalAnswer(editor, marker, fullText, run.mode);
        placed = true;
        toast = [run.texts.done, run.snapshot];
        await api.storeAfterAi(run.noteId, run.title, run.texts.saveFailed);
      } catch (err) {
        console.error(run.mode === "edit" ? "AI edit failed:" : "AI insert failed:", err);
        // An answer that could not be placed leaves the note as it was; one
        // that was placed stays for the next save.
        if (!placed && current()) {
          toast = failedToast(String(err instanceof Error ? err.message : err));
          try {
            api.restoreSnapshot(run.noteId, run.snapshot);
          } catch (restoreErr) {
            console.error(run.mode === "edit" ? "AI edit failed:" : "AI insert failed:", restoreErr);
          }
        }
      } finally {
        finish(toast);
      }
    },
    onError: fail,
    onRejected: (error) => {
      if (!settled) console.error(run.mode === "edit" ? "AI edit failed:" : "AI insert failed:", error);
      fail(error);
    },
  });
}
