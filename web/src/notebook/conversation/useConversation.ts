// State of the notebook's conversation pane: the selected session's messages,
// follow-up questions answered by a stream, note previews saved from the pane
// and the hand-over of a session to the popup.
//
// A stream belongs to the session it was started in: switching sessions while
// it runs neither stops it nor lets its text show in the other session, and
// its answer is stored in its own session. The sending state is that of the
// selected session's own stream.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke, subscribe } from "../../native";
import type { Provider } from "../../components/chatTypes";
import { decodeStoredMessage } from "../../components/decodeStoredMessage";
import type { PreviewField } from "../../components/save/NotePreviewCard";
import { FrameLatch, startAnswerStream, TypewriterQueue, uuidV4 } from "../../stream";
import {
  continuationOf,
  editPreviewRow,
  historyOf,
  noteFromPreview,
  questionFor,
  type ChatViewMessage,
  type ContinuationMessage,
  type StoredMessage,
} from "./messages";

export interface PendingImage {
  imageB64: string;
  width: number;
  height: number;
}

export interface ConversationSession {
  id: string;
  title?: string | null;
  created_at: number;
  updated_at: number;
}

export interface ConversationOptions {
  sessions: ConversationSession[];
  selectedSessionId: string | null;
  reloadSessions: () => Promise<void> | void;
  provider: Provider;
  apiKey: string;
  geminiModel: string;
  openrouterModel: string;
  onContinueChat: (session: ConversationSession, messages: ContinuationMessage[]) => void;
}

interface LiveAnswer {
  sessionId: string;
  streamId: string;
  tempId: string;
  createdAt: number;
  typed: string;
}

export const DRAIN_CAP_MS = 4000;

declare global {
  interface Window {
    isNotebookInsertActive?: boolean;
  }
}

export function useConversation(opts: ConversationOptions) {
  const { selectedSessionId } = opts;
  const [rows, setRows] = useState<StoredMessage[]>([]);
  const [loading, setLoading] = useState(false);
  const [input, setInput] = useState("");
  const [pendingImages, setPendingImages] = useState<PendingImage[]>([]);
  // Why the last follow-up could not be sent (it is back in the composer).
  const [sendError, setSendError] = useState("");
  // Answers being streamed, by session.
  const [live, setLive] = useState<Record<string, LiveAnswer>>({});
  const liveRef = useRef(live);
  liveRef.current = live;

  const optsRef = useRef(opts);
  optsRef.current = opts;
  const selectedRef = useRef(selectedSessionId);
  selectedRef.current = selectedSessionId;
  // Rows are for this session (a late answer for another one is dropped).
  const rowsFor = useRef<string | null>(null);
  const loadSeq = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadMessages = useCallback(async (sessionId: string, failure: string) => {
    const seq = ++loadSeq.current;
    try {
      const list = await invoke<StoredMessage[]>("get_chat_messages", { sessionId });
      if (!mounted.current || seq !== loadSeq.current || selectedRef.current !== sessionId) return;
      rowsFor.current = sessionId;
      setRows(Array.isArray(list) ? list : []);
    } catch (err) {
      console.error(failure, err);
    }
  }, []);

  // Selecting a session.
  useEffect(() => {
    setInput("");
    setPendingImages([]);
    setSendError("");
    rowsFor.current = null;
    setRows([]);
    if (selectedSessionId === null) {
      loadSeq.current++;
      setLoading(false);
      return;
    }
    setLoading(true);
    const id = selectedSessionId;
    void loadMessages(id, "Failed to load session messages").finally(() => {
      if (mounted.current && selectedRef.current === id) setLoading(false);
    });
  }, [selectedSessionId, loadMessages]);

  // The stored rows follow the database, except while the session's own
  // answer is streaming (its temporary message would be replaced).
  useEffect(() => {
    const drops = [
      subscribe<string>("reload-chat-messages", ({ payload }) => {
        const id = selectedRef.current;
        if (id === null || payload !== id || liveRef.current[id]) return;
        void loadMessages(id, "Failed to reload session messages");
      }),
      subscribe<PendingImage>("screenshot-captured", ({ payload }) => {
        if (selectedRef.current === null || window.isNotebookInsertActive) return;
        if (!payload || typeof payload.imageB64 !== "string") return;
        setPendingImages((list) => [
          ...list,
          { imageB64: payload.imageB64, width: Number(payload.width) || 0, height: Number(payload.height) || 0 },
        ]);
      }),
    ];
    return () => drops.forEach((drop) => drop());
  }, [loadMessages]);

  // Decoded when the rows change, not at every typed step of an answer: a
  // row holding screenshots costs a parse of all its image text.
  const decoded: ChatViewMessage[] = useMemo(() => rows.map(decodeStoredMessage), [rows]);
  const answer = selectedSessionId ? live[selectedSessionId] : undefined;
  const answerId = answer?.tempId;
  const answerText = answer?.typed;
  const displayed: ChatViewMessage[] = useMemo(
    () => (answerId === undefined ? decoded : [...decoded, { id: answerId, role: "assistant", content: answerText ?? "" }]),
    [decoded, answerId, answerText],
  );
  const displayedRef = useRef(displayed);
  displayedRef.current = displayed;

  const sending = selectedSessionId !== null && Boolean(live[selectedSessionId]);

  const updateLive = (sessionId: string, streamId: string, change: (a: LiveAnswer) => LiveAnswer | null) => {
    if (!mounted.current) return;
    const apply = (all: Record<string, LiveAnswer>) => {
      const current = all[sessionId];
      if (!current || current.streamId !== streamId) return all;
      const next = { ...all };
      const changed = change(current);
      if (changed) next[sessionId] = changed;
      else delete next[sessionId];
      return next;
    };
    // Taken at once, not at the next render: the store's reload for the
    // answer stored next can come before that render, and must not be taken
    // for one that arrived while the answer still streamed.
    liveRef.current = apply(liveRef.current);
    setLive(apply);
  };

  const sendConversationMessage = useCallback(async () => {
    const o = optsRef.current;
    const sessionId = selectedRef.current;
    const text = input.trim();
    const images = pendingImages.map((p) => p.imageB64);
    if (sessionId === null || (text === "" && images.length === 0) || liveRef.current[sessionId]) return;

    const streamId = uuidV4();
    const reserved: LiveAnswer = { sessionId, streamId, tempId: uuidV4(), createdAt: Date.now(), typed: "" };
    // Taken at once, so a second press cannot start another send.
    liveRef.current = { ...liveRef.current, [sessionId]: reserved };
    setLive((all) => ({ ...all, [sessionId]: reserved }));
    const typedInput = input;
    const pending = pendingImages;
    setInput("");
    setPendingImages([]);
    setSendError("");
    const earlier = rowsFor.current === sessionId ? displayedRef.current.filter((m) => m.id !== reserved.tempId) : [];

    try {
      const stored = await invoke<StoredMessage>("add_chat_message", {
        sessionId,
        role: "user",
        content: text,
        screenshot: images.length > 0 ? JSON.stringify(images) : null,
      });
      if (mounted.current && rowsFor.current === sessionId && stored && typeof stored === "object") {
        setRows((list) => [...list, stored]);
      }
    } catch (err) {
      console.error("Failed to send chat message", err);
      updateLive(sessionId, streamId, () => null);
      // Nothing was stored: the question and its images go back into the
      // composer, ahead of anything added meanwhile.
      if (mounted.current && selectedRef.current === sessionId) {
        setInput((cur) => (cur === "" ? typedInput : cur));
        setPendingImages((cur) => [...pending, ...cur]);
        setSendError(`Couldn't send the message: ${errorText(err)}`);
      }
      return;
    }

    // What is typed shows once a frame; once typing stops, nothing typed is
    // shown any more (the full answer may already be).
    const shown = new FrameLatch<string>((typed) => updateLive(sessionId, streamId, (a) => ({ ...a, typed })));
    const typewriter = new TypewriterQueue((typed) => shown.set(typed));
    const stopTyping = () => {
      typewriter.stop();
      shown.close();
    };
    const model = o.provider === "openrouter" ? o.openrouterModel : o.provider === "gemini" ? o.geminiModel : null;
    let settled = false;
    startAnswerStream(
      {
        provider: o.provider,
        apiKey: o.apiKey,
        imagesB64: images,
        question: questionFor(text, images.length),
        history: historyOf(earlier),
        model,
        systemPrompt: null,
      },
      {
        onChunk: (chunk) => typewriter.push(chunk),
        onEnd: (fullText) => {
          settled = true;
          void (async () => {
            await typewriter.drain(DRAIN_CAP_MS);
            shown.close();
            // The full answer stays on screen until the stored rows replace it.
            if (mounted.current && rowsFor.current === sessionId && selectedRef.current === sessionId) {
              setRows((list) => [
                ...list,
                { id: reserved.tempId, session_id: sessionId, role: "assistant", content: fullText, screenshot: null, created_at: reserved.createdAt, saved_note_id: null },
              ]);
            }
            updateLive(sessionId, streamId, () => null);
            try {
              await invoke("add_chat_message", { sessionId, role: "assistant", content: fullText, screenshot: null });
            } catch (err) {
              console.error("Assistant save failed:", err);
            }
            await optsRef.current.reloadSessions();
          })();
        },
        onError: () => {
          settled = true;
          stopTyping();
          updateLive(sessionId, streamId, () => null);
        },
        onRejected: (err) => {
          if (settled) return;
          console.error("Failed to send chat message", err);
          stopTyping();
          updateLive(sessionId, streamId, () => null);
        },
      },
    );
  }, [input, pendingImages]);

  const confirmSave = useCallback(async (messageId: string) => {
    const sessionId = selectedRef.current;
    const message = displayedRef.current.find((m) => m.id === messageId && m.role === "note_preview");
    if (!sessionId || !message) return;
    let noteId: string;
    try {
      noteId = await invoke<string>("save_note", { note: noteFromPreview(message, Date.now()) });
    } catch (err) {
      console.error("Failed to save note preview:", err);
      return { ok: false as const, error: String(err) };
    }
    if (mounted.current && rowsFor.current === sessionId) {
      setRows((list) => list.map((r) => (r.id === messageId ? { ...r, saved_note_id: noteId } : r)));
    }
    // The confirmed preview is the one marked, not the session's newest.
    invoke("mark_note_preview_saved", { sessionId, savedNoteId: noteId, messageId }).catch((err) =>
      console.error("Failed to mark note_preview as saved:", err),
    );
    return { ok: true as const };
  }, []);

  const cancelPreview = useCallback((messageId: string) => {
    setRows((list) => list.filter((r) => r.id !== messageId));
  }, []);

  const editPreview = useCallback((messageId: string, field: PreviewField, value: string) => {
    setRows((list) => list.map((r) => (r.id === messageId && r.role === "note_preview" ? editPreviewRow(r, field, value) : r)));
  }, []);

  const setMessageContent = useCallback((messageId: string, content: string) => {
    setRows((list) => list.map((r) => (r.id === messageId ? { ...r, content } : r)));
  }, []);

  const openSessionInPopup = useCallback(async (sessionId?: string) => {
    const id = sessionId ?? selectedRef.current;
    if (!id) return;
    let messages: ContinuationMessage[];
    if (id === selectedRef.current && rowsFor.current === id) {
      messages = continuationOf(displayedRef.current);
    } else {
      try {
        const list = await invoke<StoredMessage[]>("get_chat_messages", { sessionId: id });
        messages = continuationOf((Array.isArray(list) ? list : []).map(decodeStoredMessage));
      } catch (err) {
        console.error("Failed to load session messages for popup", err);
        messages = [];
      }
    }
    const session = optsRef.current.sessions.find((s) => s.id === id);
    if (session) optsRef.current.onContinueChat(session, messages);
  }, []);

  const removeImageAt = useCallback((index: number) => {
    setPendingImages((list) => list.filter((_, i) => i !== index));
  }, []);
  // An image re-encoded after the user moved to another session belongs to
  // the one it was added in, whose composer is gone: it is dropped.
  const addImage = useCallback(
    (imageB64: string) => {
      if (selectedRef.current !== selectedSessionId) return;
      setPendingImages((list) => [...list, { imageB64, width: 0, height: 0 }]);
    },
    [selectedSessionId],
  );

  return {
    messages: displayed,
    loading,
    sending,
    input,
    setInput,
    sendError,
    pendingImages,
    removeImageAt,
    addImage,
    sendConversationMessage,
    confirmSave,
    cancelPreview,
    editPreview,
    setMessageContent,
    openSessionInPopup,
  };
}
