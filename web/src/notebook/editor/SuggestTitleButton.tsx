// "Suggest Title": asks for a title for the note's content and types it
// into the title line. The result belongs to the note it was asked for.
import { useEffect, useRef, useState, type RefObject } from "react";
import { startAnswerStream } from "../../stream";
import { streamRequest } from "./aiEdits";
import { cleanSuggestedTitle, titleQuestion, TITLE_GENERATOR_PROMPT } from "./aiText";
import type { AiSettings } from "./editorApi";
import type { NoteEditorHandle } from "./NoteEditor";

export interface SuggestTitleButtonProps {
  editor: RefObject<NoteEditorHandle>;
  selectedNoteId: string | null;
  ai: AiSettings;
  setTitleText: (title: string) => void;
}

export function SuggestTitleButton({ editor, selectedNoteId, ai, setTitleText }: SuggestTitleButtonProps) {
  const [loading, setLoading] = useState(false);
  const selected = useRef(selectedNoteId);
  selected.current = selectedNoteId;
  const typing = useRef<number | null>(null);

  useEffect(
    () => () => {
      if (typing.current !== null) window.clearInterval(typing.current);
    },
    [],
  );
  // Typing for one note stops when another is selected.
  useEffect(() => {
    if (typing.current !== null) window.clearInterval(typing.current);
    typing.current = null;
  }, [selectedNoteId]);

  const suggestNoteTitle = () => {
    const noteId = selectedNoteId;
    const handle = editor.current;
    if (!noteId || !handle || !ai.apiKey || loading) return;
    // The live editor's text, not its HTML (which may carry whole images).
    const content = handle.heldNoteId() === noteId ? handle.plainText() : "";
    if (content.trim().length < 5) return;
    setLoading(true);
    startAnswerStream(streamRequest(ai, [], titleQuestion(content), TITLE_GENERATOR_PROMPT), {
      onChunk: () => {},
      onEnd: (full) => {
        if (selected.current !== noteId) {
          setLoading(false);
          return;
        }
        const title = cleanSuggestedTitle(full);
        setTitleText("");
        let n = 0;
        typing.current = window.setInterval(() => {
          if (selected.current !== noteId) {
            window.clearInterval(typing.current!);
            typing.current = null;
            setLoading(false);
            return;
          }
          n++;
          setTitleText(title.slice(0, n));
          if (n >= title.length) {
            window.clearInterval(typing.current!);
            typing.current = null;
            void editor.current?.saveCurrentNote({ title, noteId }).finally(() => setLoading(false));
          }
        }, 25);
        if (title.length === 0) {
          window.clearInterval(typing.current);
          typing.current = null;
          void editor.current?.saveCurrentNote({ title, noteId }).finally(() => setLoading(false));
        }
      },
      onError: () => setLoading(false),
      onRejected: (err) => {
        console.error("Failed to generate AI title", err);
        setLoading(false);
      },
    });
  };

  return (
    <button
      type="button"
      className={loading ? "ai-title-btn loading" : "ai-title-btn"}
      title="AI suggest title"
      disabled={loading || !ai.apiKey}
      onClick={suggestNoteTitle}
    >
      <svg className="ai-title-sparkle" width="14" height="14" viewBox="0 0 24 24" aria-hidden>
        <defs>
          <linearGradient id="ai-title-gradient" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0%" stopColor="#a78bfa" />
            <stop offset="50%" stopColor="#60a5fa" />
            <stop offset="100%" stopColor="#ffffff" />
          </linearGradient>
        </defs>
        <path d="M12 0 C13 8 16 11 24 12 C16 13 13 16 12 24 C11 16 8 13 0 12 C8 11 11 8 12 0 Z" fill="url(#ai-title-gradient)" />
      </svg>
      <span>{loading ? "Thinking..." : "Suggest Title"}</span>
    </button>
  );
}
