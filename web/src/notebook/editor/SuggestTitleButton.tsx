// "Suggest Title": asks for a title for the note's content and types it
// into the title line.
import { useEffect, useRef, useState } from "react";
import { startAnswerStream } from "../../stream";
import { streamRequest } from "../../selection/aiSettings";
import { cleanSuggestedTitle, titleQuestion, TITLE_GENERATOR_PROMPT } from "./aiText";
import type { AiSettings } from "./editorApi";

// Mounted for one note (keyed by its id): its result goes to that note only,
// and is dropped once the button is gone.
export interface SuggestTitleButtonProps {
  // The live editor's plain text (not its HTML, which may carry whole images).
  getContent: () => string;
  ai: AiSettings;
  // The title line's input and save, bound to the note by the notebook.
  onTitleInput: (text: string) => void;
  onTitleSave: (text: string) => void;
}

export function SuggestTitleButton({ getContent, ai, onTitleInput, onTitleSave }: SuggestTitleButtonProps) {
  const [loading, setLoading] = useState(false);
  const alive = useRef(true);
  const typing = useRef<number | null>(null);
  const latest = useRef({ onTitleInput, onTitleSave });
  latest.current = { onTitleInput, onTitleSave };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (typing.current !== null) window.clearInterval(typing.current);
    };
  }, []);

  const suggestNoteTitle = () => {
    if (!ai.apiKey || loading) return;
    const content = getContent();
    if (content.trim().length < 5) return;
    setLoading(true);
    startAnswerStream(streamRequest(ai, [], titleQuestion(content), TITLE_GENERATOR_PROMPT), {
      onChunk: () => {},
      onEnd: (full) => {
        if (!alive.current) return;
        const title = cleanSuggestedTitle(full);
        const finish = () => {
          if (typing.current !== null) window.clearInterval(typing.current);
          typing.current = null;
          latest.current.onTitleSave(title);
          setLoading(false);
        };
        // An empty answer (or one of quotes only) is no title: the old one stays.
        if (title.length === 0) {
          setLoading(false);
          return;
        }
        latest.current.onTitleInput("");
        let n = 0;
        typing.current = window.setInterval(() => {
          if (!alive.current) return;
          n++;
          latest.current.onTitleInput(title.slice(0, n));
          if (n >= title.length) finish();
        }, 25);
      },
      onError: () => alive.current && setLoading(false),
      onRejected: (err) => {
        console.error("Failed to generate AI title", err);
        if (alive.current) setLoading(false);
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
