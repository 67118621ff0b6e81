import { AnimatePresence, motion } from "motion/react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
import { htmlToMarkdown, markdownToNoteHtml } from "../../render";
import { sanitizeToFragment } from "../../sanitize";
import { previewSummary } from "./previewSummary";
import "./NotePreviewCard.css";

export type PreviewField = "title" | "subject" | "content";

// What confirming may answer: a refused save puts the card back into its
// editable form with the error under the content.
export type ConfirmOutcome = { ok: true } | { ok: false; error: string };

export interface NotePreviewCardProps {
  id: string;
  title: string;
  subject?: string | null;
  tags?: readonly string[] | null;
  content: string;
  savedNoteId?: string | null;
  onConfirm?: () => void | Promise<ConfirmOutcome | unknown>;
  // At the press itself, before the confirmation that follows a moment later.
  onConfirmPressed?: () => void;
  onCancel?: () => void;
  onEdit?: (field: PreviewField, value: string) => void;
  onViewNote?: (noteId: string) => void;
}

const CONFIRM_DELAY_MS = 200;
const FOLD = { duration: 0.25, ease: "easeInOut" } as const;

function isRefusal(value: unknown): value is { ok: false; error: string } {
  return typeof value === "object" && value !== null && (value as { ok?: unknown }).ok === false;
}

// A paste into the card's fields takes the clipboard's plain text only: what
// another page copied never becomes live markup here.
function pasteAsText(e: ClipboardEvent<HTMLElement>, oneLine: boolean): void {
  e.preventDefault();
  let text = e.clipboardData?.getData("text/plain") ?? "";
  if (oneLine) text = text.replace(/\s*[\r\n]+\s*/g, " ");
  if (text === "") return;
  const doc = e.currentTarget.ownerDocument;
  if (doc.execCommand("insertText", false, text)) return;
  const sel = doc.getSelection();
  if (!sel || sel.rangeCount === 0 || !e.currentTarget.contains(sel.anchorNode)) return;
  const range = sel.getRangeAt(0);
  range.deleteContents();
  const node = doc.createTextNode(text);
  range.insertNode(node);
  range.setStartAfter(node);
  range.collapse(true);
  sel.removeAllRanges();
  sel.addRange(range);
  e.currentTarget.dispatchEvent(new Event("input", { bubbles: true }));
}

// A one-line editable text. It shows `value` while it does not have the
// focus; leaving it (or Enter) hands its trimmed text to `onCommit`.
function EditableLine(props: {
  className: string;
  value: string;
  tooltip?: string;
  placeholder?: string;
  // What it shows after it was left empty.
  emptyText?: string;
  onCommit: (text: string) => void;
  onInput?: (text: string) => void;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && document.activeElement !== el && el.textContent !== props.value) el.textContent = props.value;
  });
  const onKeyDown = (e: KeyboardEvent<HTMLSpanElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      e.currentTarget.blur();
    }
  };
  return (
    <span
      ref={ref}
      className={props.className}
      contentEditable
      suppressContentEditableWarning
      spellCheck={false}
      title={props.tooltip}
      data-placeholder={props.placeholder}
      onKeyDown={onKeyDown}
      onPaste={(e) => pasteAsText(e, true)}
      onInput={(e) => props.onInput?.(e.currentTarget.textContent ?? "")}
      onBlur={(e) => {
        const text = (e.currentTarget.textContent ?? "").trim();
        e.currentTarget.textContent = text || props.emptyText || "";
        props.onCommit(text);
      }}
    />
  );
}

export function NotePreviewCard(props: NotePreviewCardProps) {
  const { id, content, savedNoteId, onEdit } = props;
  const propSubject = props.subject ?? "";
  const [title, setTitle] = useState(props.title);
  const [subject, setSubject] = useState(propSubject);
  const [subjectTyped, setSubjectTyped] = useState(propSubject);
  const [draft, setDraft] = useState(content);
  const [expanded, setExpanded] = useState(false);
  const [editing, setEditing] = useState(false);
  const [shownAsSaved, setShownAsSaved] = useState(Boolean(savedNoteId));
  const [error, setError] = useState("");
  const bodyRef = useRef<HTMLDivElement | null>(null);
  // The Markdown the content element was last filled from, and whether the
  // user has changed the element since.
  const renderedFrom = useRef<{ el: HTMLElement; markdown: string } | null>(null);
  const changed = useRef(false);
  const mounted = useRef(true);

  useEffect(() => setTitle(props.title), [props.title]);
  useEffect(() => {
    setSubject(propSubject);
    setSubjectTyped(propSubject);
  }, [propSubject]);
  useEffect(() => {
    setDraft(content);
    setEditing(false);
    changed.current = false;
  }, [content]);
  useEffect(() => {
    mounted.current = true;
    // A pending confirmation still goes through: the user pressed Save.
    return () => {
      mounted.current = false;
    };
  }, []);

  const saved = shownAsSaved || Boolean(savedNoteId);

  // The content element shows the note HTML of the draft while it is not
  // being edited; it is filled through the sanitiser, never as raw HTML.
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const fill = (el: HTMLElement) => {
    el.replaceChildren(sanitizeToFragment(markdownToNoteHtml(draftRef.current), el.ownerDocument));
    renderedFrom.current = { el, markdown: draftRef.current };
    changed.current = false;
  };
  // The editable form is mounted anew each time it comes back.
  const attachBody = useCallback((el: HTMLDivElement | null) => {
    bodyRef.current = el;
    if (el) fill(el);
  }, []);
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el || editing) return;
    const last = renderedFrom.current;
    if (last && last.el === el && last.markdown === draft && !changed.current) return;
    fill(el);
  });

  const currentContent = (): string => {
    const el = bodyRef.current;
    return el ? htmlToMarkdown(el.innerHTML) : draft;
  };

  const onBodyBlur = (related: Element | null) => {
    if (related && related.closest(".ai-sel-toolbar")) return;
    setEditing(false);
    if (!changed.current) return;
    const markdown = currentContent();
    setDraft(markdown);
    onEdit?.("content", markdown);
  };

  // Pressed and not refused: the button stays live while the form folds
  // away, and a second press must not save a second note.
  const confirming = useRef(false);
  const confirm = () => {
    if (confirming.current) return;
    confirming.current = true;
    if (title !== props.title) onEdit?.("title", title);
    if (subject !== propSubject) onEdit?.("subject", subject);
    if (changed.current) {
      const markdown = currentContent();
      setDraft(markdown);
      if (markdown !== content) onEdit?.("content", markdown);
    }
    setError("");
    setShownAsSaved(true);
    props.onConfirmPressed?.();
    setTimeout(() => {
      const result = props.onConfirm?.();
      if (result && typeof (result as Promise<unknown>).then === "function") {
        (result as Promise<unknown>).then(
          (outcome) => {
            if (isRefusal(outcome)) confirming.current = false;
            if (mounted.current && isRefusal(outcome)) {
              setShownAsSaved(false);
              setError(outcome.error);
            }
          },
          (err: unknown) => {
            confirming.current = false;
            if (!mounted.current) return;
            setShownAsSaved(false);
            setError(typeof err === "string" ? err : err instanceof Error ? err.message : String(err));
          },
        );
      }
    }, CONFIRM_DELAY_MS);
  };

  const long = draft.split("\n").length > 4;
  const tags = props.tags ?? [];

  return (
    <motion.div
      className="note-preview-row"
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ type: "spring", stiffness: 400, damping: 28 }}
    >
      <img className="note-preview-icon" src="/Zelu_icon_new.png" alt="Zelu" width={28} height={28} />
      <div className="note-preview-slot">
        <AnimatePresence mode="wait" initial={false}>
          {saved ? (
            <motion.div
              key="saved"
              className={`note-preview-saved${savedNoteId ? " note-preview-saved-link" : ""}`}
              data-form="saved"
              initial={{ height: 0, opacity: 0 }}
              animate={{ height: "auto", opacity: 1 }}
              exit={{ height: 0, opacity: 0 }}
              transition={FOLD}
              role={savedNoteId ? "button" : undefined}
              onClick={savedNoteId ? () => props.onViewNote?.(savedNoteId) : undefined}
            >
              <div className="note-preview-saved-head">
                <span className="note-preview-saved-title">{title || "Untitled Note"}</span>
                {subject && (
                  <>
                    <span className="note-preview-dot" />
                    <span className="note-preview-saved-subject">{subject}</span>
                  </>
                )}
              </div>
              <div className="note-preview-summary">{previewSummary(draft)}</div>
            </motion.div>
          ) : (
            <motion.div
              key="editable"
              className="note-preview-card"
              data-form="editable"
              initial={{ height: 0, opacity: 0 }}
              animate={{ height: "auto", opacity: 1 }}
              exit={{ height: 0, opacity: 0 }}
              transition={FOLD}
            >
              <div className="note-preview-inner">
                <EditableLine
                  className="note-preview-title"
                  value={title || "Untitled Note"}
                  emptyText="Untitled Note"
                  tooltip="Click to edit title"
                  onCommit={(text) => {
                    setTitle(text);
                    onEdit?.("title", text);
                  }}
                />
                <div className="note-preview-chips">
                  <span className={`note-preview-folder${subjectTyped ? " filled" : ""}`}>
                    <svg width="11" height="11" viewBox="0 0 16 16" fill="none" aria-hidden="true">
                      <path
                        d="M1.5 4.5a1 1 0 0 1 1-1h3.6l1.4 1.6h6a1 1 0 0 1 1 1v6.4a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z"
                        stroke="currentColor"
                        strokeWidth="1.3"
                        strokeLinejoin="round"
                      />
                    </svg>
                    <EditableLine
                      className="note-preview-folder-text"
                      value={subject}
                      placeholder="No folder"
                      onInput={(text) => setSubjectTyped(text.trim())}
                      onCommit={(text) => {
                        setSubject(text);
                        setSubjectTyped(text);
                        onEdit?.("subject", text);
                      }}
                    />
                  </span>
                  {tags.map((tag, i) => (
                    <span key={`${i}:${tag}`} className="note-preview-tag">
                      #{tag}
                    </span>
                  ))}
                </div>
                <div className="chat-message-assistant-body note-preview-content" data-message-id={id}>
                  <div
                    ref={attachBody}
                    className={`md-body${expanded ? " expanded" : ""}${!expanded && long ? " faded" : ""}`}
                    contentEditable
                    suppressContentEditableWarning
                    title="Click to edit content"
                    onFocus={() => {
                      setEditing(true);
                      setExpanded(true);
                    }}
                    onInput={() => {
                      changed.current = true;
                    }}
                    onPaste={(e) => pasteAsText(e, false)}
                    onBlur={(e) => onBodyBlur(e.relatedTarget as Element | null)}
                  />
                  {!expanded && long && (
                    <button type="button" className="note-preview-more" onClick={() => setExpanded(true)}>
                      Show more
                    </button>
                  )}
                </div>
                {error && (
                  <div className="note-preview-error" role="alert">
                    {error}
                  </div>
                )}
                <div className="note-preview-footer">
                  <motion.button
                    type="button"
                    className="note-preview-cancel"
                    whileHover={{ scale: 1.02 }}
                    whileTap={{ scale: 0.96 }}
                    onClick={() => props.onCancel?.()}
                  >
                    Cancel
                  </motion.button>
                  <motion.button
                    type="button"
                    className="note-preview-save"
                    whileHover={{ scale: 1.02 }}
                    whileTap={{ scale: 0.96 }}
                    onClick={confirm}
                  >
                    <svg width="12" height="12" viewBox="0 0 12 12" fill="none" aria-hidden="true">
                      <path d="M2.5 6.2 5 8.6l4.6-5" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
                    </svg>
                    Save to Notebook
                  </motion.button>
                </div>
              </div>
            </motion.div>
          )}
        </AnimatePresence>
      </div>
    </motion.div>
  );
}
