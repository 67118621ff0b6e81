// Native access for every view: named commands, broadcast events and the
// window's own built-in operations. Nothing else in the page talks to the
// shell. The wire format is in PROTOCOL.md.
import { addLocalListener, errorText, holdEvents, isInsideShell, post, shellLabel } from "./bridge";

export { isInsideShell, errorText };

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => void;

// Arguments go out as one plain JSON object; an argument without value is
// sent as an explicit null, never left out.
function toWireArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!args) return out;
  for (const [key, value] of Object.entries(args)) {
    out[key] = value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
  }
  return out;
}

// Calls a named command; resolves with its JSON result, rejects with its
// error text.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let wire: Record<string, unknown>;
  try {
    wire = toWireArgs(args);
  } catch (err) {
    return Promise.reject(errorText(err));
  }
  return post({ kind: "invoke", cmd, args: wire }) as Promise<T>;
}

function op<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return post({ kind: "op", op: name, args: toWireArgs(args) }) as Promise<T>;
}

// Subscribes to an event from any source. Completes with the unsubscribe
// operation once the shell has accepted the subscription.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  await op("event.listen", { event });
  const remove = addLocalListener(event, (payload) => handler({ event, payload: payload as T }));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    op("event.unlisten", { event }).catch(() => {});
  };
}

// Keeps the named events that arrive before anything listens to them for
// their first listener: a view whose code is still loading (or not loaded
// yet) gets what was sent to its window meanwhile; `onArrival` hears the name
// of each one kept. Outside the shell nothing arrives.
export function holdEarlyEvents(names: readonly string[], onArrival?: (name: string) => void): void {
  if (isInsideShell()) holdEvents(names, onArrival);
}

// Emits to every window, this one included.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await op("event.emit", { event, payload: payload === undefined ? null : payload });
}

// The label of this page's window; throws outside the shell.
export function getWindowLabel(): string {
  return shellLabel();
}

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; paths: string[]; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave"; paths: string[]; position: { x: number; y: number } };

export const CLOSE_REQUESTED_EVENT = "zelu://close-requested";
export const DRAG_DROP_EVENT = "zelu://drag-drop";

export const currentWindow = {
  show: (): Promise<void> => op("window.show").then(() => undefined),
  hide: (): Promise<void> => op("window.hide").then(() => undefined),
  startDragging: (): Promise<void> => op("window.start-dragging").then(() => undefined),
  destroy: (): Promise<void> => op("window.destroy").then(() => undefined),

  // The handler may prevent the close; a close it does not prevent asks the
  // shell to destroy the window.
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen(CLOSE_REQUESTED_EVENT, async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        isPreventDefault: () => prevented,
      };
      await handler(event);
      if (!prevented) await currentWindow.destroy().catch((err) => console.error("Failed to close window:", err));
    });
  },

  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
    return listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload));
  },
};

export function startDrag(item: { paths: string[]; icon: string }): Promise<void> {
  return op("drag.start-drag", { paths: item.paths, icon: item.icon }).then(() => undefined);
}

export const autostart = {
  isEnabled: (): Promise<boolean> => op<boolean>("autostart.is-enabled").then((v) => v === true),
  enable: (): Promise<void> => op("autostart.enable").then(() => undefined),
  disable: (): Promise<void> => op("autostart.disable").then(() => undefined),
};

export function openUrl(url: string): Promise<void> {
  return op("opener.open-url", { url }).then(() => undefined);
}

// Subscription for a view's lifetime: returns at once a disposer that drops
// the subscription now, or as soon as it completes when it is still pending.
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  onError: (err: unknown) => void = (err) => console.error(`Failed to listen for ${event}:`, err),
): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  listen<T>(event, handler).then(
    (fn) => {
      if (disposed) fn();
      else unlisten = fn;
    },
    (err) => {
      if (!disposed) onError(err);
    },
  );
  return () => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}
