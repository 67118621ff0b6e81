// One streamed AI request: a fresh stream id, the three stream events
// subscribed (each awaited) before `ask_ai_stream` is called, only events of
// this stream passed on, and the subscriptions dropped at the end event, at
// an error event or when the call fails.
import { errorText, invoke, listen, type UnlistenFn } from "../native";
import { uuidV4 } from "./uuid";

export interface HistoryEntry {
  role: string;
  content: string;
  screenshot: string | null;
}

export interface AnswerStreamRequest {
  provider: string;
  apiKey: string;
  imagesB64: string[];
  question: string;
  history: HistoryEntry[] | null;
  model: string | null;
  systemPrompt: string | null;
}

export interface AnswerStreamHandlers {
  onChunk(text: string): void;
  onEnd(fullText: string): void;
  // "ai-stream-error" of this stream.
  onError(error: string): void;
  // `ask_ai_stream` (or a subscription) failed. After a stream error the
  // native side also rejects the call with the same text.
  onRejected(error: string): void;
}

export interface AnswerStream {
  streamId: string;
  // Settles when the call has been answered and every handler has run.
  done: Promise<void>;
  // Drops the subscriptions now; later events of this stream are ignored.
  release(): void;
}

function ownEvent(payload: unknown, streamId: string): Record<string, unknown> | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  return p.stream_id === streamId ? p : null;
}

export function startAnswerStream(request: AnswerStreamRequest, handlers: AnswerStreamHandlers): AnswerStream {
  const streamId = uuidV4();
  const unlisteners: UnlistenFn[] = [];
  let released = false;
  const release = () => {
    released = true;
    while (unlisteners.length) unlisteners.pop()!();
  };
  const guard = (fn: () => void) => {
    try {
      fn();
    } catch (err) {
      console.error("Answer stream handler failed:", err);
    }
  };

  const done = (async () => {
    try {
      const subs: Array<[string, (p: Record<string, unknown>) => void]> = [
        ["ai-stream-chunk", (p) => typeof p.text === "string" && guard(() => handlers.onChunk(p.text as string))],
        [
          "ai-stream-end",
          (p) => {
            release();
            guard(() => handlers.onEnd(typeof p.full_text === "string" ? p.full_text : ""));
          },
        ],
        [
          "ai-stream-error",
          (p) => {
            release();
            guard(() => handlers.onError(typeof p.error === "string" ? p.error : errorText(p.error)));
          },
        ],
      ];
      for (const [event, handle] of subs) {
        const unlisten = await listen(event, (e) => {
          if (released) return;
          const p = ownEvent(e.payload, streamId);
          if (p) handle(p);
        });
        if (released) {
          unlisten();
          return;
        }
        unlisteners.push(unlisten);
      }
    } catch (err) {
      release();
      guard(() => handlers.onRejected(errorText(err)));
      return;
    }
    try {
      await invoke("ask_ai_stream", { streamId, ...request });
    } catch (err) {
      release();
      guard(() => handlers.onRejected(errorText(err)));
    }
  })();

  return { streamId, done, release };
}
