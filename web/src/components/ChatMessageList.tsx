import { useCallback, useEffect, useRef } from "react";
import { AgentStepList } from "./save/AgentStepList";
import type { AgentStep, ChatViewMessage } from "./chatTypes";
import { ChatMessageBubble, type PreviewField } from "./ChatMessageBubble";
import { nextHeightReport, type HeightReportState } from "./heightReport";
import type { Note } from "./records";
import "./ChatMessageList.css";

export interface ChatMessageListProps {
  messages: ChatViewMessage[];
  isLoading: boolean;
  agentSteps?: AgentStep[];
  onSaveChoice?: (option: string, messageId: string) => void;
  onConfirmSave?: (messageId: string) => void | Promise<unknown>;
  // "Save to Notebook" pressed; `onConfirmSave` follows a moment later.
  onConfirmPressed?: (messageId: string) => void;
  onCancelPreview?: (messageId: string) => void;
  onEditPreview?: (messageId: string, field: PreviewField, value: string) => void;
  onViewNote?: (noteId: string) => void;
  notes?: Note[];
  onSelectNote?: (noteId: string) => void;
  onPreviewOpenChange?: (open: boolean) => void;
  onContentHeight?: (height: number) => void;
}

const NO_STEPS: AgentStep[] = [];
const NO_NOTES: Note[] = [];

// Whether the typing indicator shows: an answer is awaited, no progress step
// is showing, and no answer text has arrived yet.
export function showsTypingIndicator(messages: ChatViewMessage[], isLoading: boolean, stepCount: number): boolean {
  if (!isLoading || stepCount > 0) return false;
  const last = messages[messages.length - 1];
  return !last || last.role !== "assistant" || last.content === "";
}

export function ChatMessageList({
  messages,
  isLoading,
  agentSteps = NO_STEPS,
  onSaveChoice,
  onConfirmSave,
  onConfirmPressed,
  onCancelPreview,
  onEditPreview,
  onViewNote,
  notes = NO_NOTES,
  onSelectNote,
  onPreviewOpenChange,
  onContentHeight,
}: ChatMessageListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const seenCount = useRef(0);
  const report = useRef<HeightReportState>({ time: -Infinity, height: -1 });

  const scrollToBottom = useCallback(() => {
    const el = scrollRef.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, []);

  const last = messages[messages.length - 1];
  const lastIsPreview = last?.role === "note_preview";
  const savedCount = messages.reduce((n, m) => (m.savedNoteId ? n + 1 : n), 0);
  const stepCount = agentSteps.length;

  // 1. More messages: follow them in a tall window, or to a new note preview.
  useEffect(() => {
    const grew = messages.length > seenCount.current;
    seenCount.current = messages.length;
    if (!grew) return;
    const preview = lastIsPreview;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      if (window.innerHeight >= 570 || preview) scrollToBottom();
      if (preview) timer = setTimeout(scrollToBottom, 180);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [messages.length]);

  // 2. A note preview at the end is kept in view while it settles.
  useEffect(() => {
    if (!lastIsPreview) return;
    scrollToBottom();
    const a = setTimeout(scrollToBottom, 100);
    const b = setTimeout(scrollToBottom, 320);
    return () => {
      clearTimeout(a);
      clearTimeout(b);
    };
  }, [lastIsPreview, isLoading, scrollToBottom]);

  // 3. A note got saved (and once when the list appears).
  useEffect(() => {
    const t = setTimeout(scrollToBottom, 120);
    return () => clearTimeout(t);
  }, [savedCount, scrollToBottom]);

  // 4. Progress steps appeared or changed.
  useEffect(() => {
    if (stepCount === 0) return;
    const frame = requestAnimationFrame(scrollToBottom);
    const t = setTimeout(scrollToBottom, 200);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(t);
    };
  }, [stepCount, scrollToBottom]);

  // Content height, for the popup's window size.
  const lastLength = last?.content.length ?? 0;
  useEffect(() => {
    const content = contentRef.current;
    if (!onContentHeight || !content) return;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const emit = (height: number) => {
      if (pending) clearTimeout(pending);
      pending = null;
      report.current = { time: performance.now(), height };
      onContentHeight(height);
    };
    if (typeof ResizeObserver === "undefined") {
      emit(content.scrollHeight);
      return;
    }
    // The observer's first report, which comes with the next layout of the
    // page, is the immediate one: read here, the height would cost a layout
    // of the whole list in the task that changed it, once for every step of
    // an answer that is typed out.
    let first = true;
    const observer = new ResizeObserver(() => {
      const height = content.scrollHeight;
      if (first) {
        first = false;
        emit(height);
        return;
      }
      const decision = nextHeightReport(report.current, height, performance.now(), isLoading, pending !== null);
      if (decision === "now") emit(height);
      else if (decision === "later") {
        pending = setTimeout(() => emit(content.scrollHeight), 150);
      }
    });
    observer.observe(content);
    return () => {
      observer.disconnect();
      if (pending) clearTimeout(pending);
    };
  }, [onContentHeight, messages, lastLength, isLoading]);

  // Whether any bubble's image viewer is open, reported on change.
  const openViewers = useRef(new Set<string>());
  const reportedOpen = useRef<boolean | null>(null);
  const previewCb = useRef(onPreviewOpenChange);
  previewCb.current = onPreviewOpenChange;
  const onBubblePreview = useCallback((open: boolean, messageId: string) => {
    if (open) openViewers.current.add(messageId);
    else openViewers.current.delete(messageId);
    const any = openViewers.current.size > 0;
    if (reportedOpen.current !== any) {
      reportedOpen.current = any;
      previewCb.current?.(any);
    }
  }, []);
  useEffect(() => {
    if (reportedOpen.current === null) {
      reportedOpen.current = false;
      previewCb.current?.(false);
    }
    const viewers = openViewers.current;
    return () => {
      if (viewers.size > 0) {
        viewers.clear();
        previewCb.current?.(false);
      }
    };
  }, []);

  return (
    <div className="chat-list" ref={scrollRef}>
      <div className="chat-list-content" ref={contentRef}>
        {messages.map((m) =>
          m.role === "assistant" && m.content === "" ? null : (
            <ChatMessageBubble
              key={m.id}
              id={m.id}
              role={m.role}
              content={m.content}
              screenshot={m.screenshot}
              screenshots={m.screenshots}
              actionOptions={m.actionOptions}
              previewTitle={m.previewTitle}
              previewSubject={m.previewSubject}
              previewTags={m.previewTags}
              savedNoteId={m.savedNoteId}
              onActionChoice={m.role === "action" ? onSaveChoice : undefined}
              onConfirmSave={m.role === "note_preview" ? onConfirmSave : undefined}
              onConfirmPressed={m.role === "note_preview" ? onConfirmPressed : undefined}
              onCancelPreview={m.role === "note_preview" ? onCancelPreview : undefined}
              onEditPreview={m.role === "note_preview" ? onEditPreview : undefined}
              onViewNote={onViewNote}
              notes={notes}
              onSelectNote={onSelectNote}
              onPreviewOpenChange={onBubblePreview}
            />
          ),
        )}
        {showsTypingIndicator(messages, isLoading, stepCount) && (
          <div className="chat-typing" aria-label="Answer on its way">
            <img src="/Zelu_icon_new.png" alt="" width={28} height={28} draggable={false} />
            <span className="chat-typing-dots">
              <span className="tdot" />
              <span className="tdot" />
              <span className="tdot" />
            </span>
          </div>
        )}
        {stepCount > 0 && (
          <div className="chat-steps">
            <AgentStepList steps={agentSteps} />
          </div>
        )}
        <div className="chat-list-end" />
      </div>
    </div>
  );
}
