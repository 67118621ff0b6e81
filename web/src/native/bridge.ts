// The one place that touches the globals the native shell injects
// (see PROTOCOL.md). Everything else goes through ./index.ts.

export type EventSink = (name: string, payloadJson: string) => void;

interface ShellGlobals {
  readonly label: string;
  setEventSink(sink: EventSink | null): void;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

type BridgeMessage =
  | { kind: "invoke"; cmd: string; args: Record<string, unknown> }
  | { kind: "op"; op: string; args: Record<string, unknown> };

declare global {
  interface Window {
    __ZELU__?: ShellGlobals;
    webkit?: { messageHandlers?: { zelu?: MessageHandler } };
  }
}

export const BRIDGE_UNAVAILABLE = "Zelu bridge unavailable: the page is not running inside the Zelu shell";

function shellGlobals(): ShellGlobals | undefined {
  if (typeof window === "undefined") return undefined;
  const g = window.__ZELU__;
  return g && typeof g === "object" ? g : undefined;
}

function messageHandler(): MessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  const h = window.webkit?.messageHandlers?.zelu;
  return h && typeof h.postMessage === "function" ? h : undefined;
}

export function isInsideShell(): boolean {
  return shellGlobals() !== undefined && messageHandler() !== undefined;
}

export function shellLabel(): string {
  const g = shellGlobals();
  if (!g || typeof g.label !== "string") throw new Error(BRIDGE_UNAVAILABLE);
  return g.label;
}

// A rejection from the native side becomes its plain error text.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    const m = (reason as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  return String(reason);
}

// What the native side answers instead of an answer too large to hand over
// as a script value: the answer's handle, the path below the page's own
// origin it is taken from, and its size in bytes.
interface HeldAnswer {
  handle: number;
  path: string;
  bytes: number;
}

const HELD_PATH = /^\/__held\/\d+\/[0-9a-f-]+$/;

function isHeldAnswer(reply: unknown): reply is HeldAnswer {
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return false;
  const r = reply as Record<string, unknown>;
  return Number.isSafeInteger(r.handle) && typeof r.path === "string" && HELD_PATH.test(r.path) && Number.isSafeInteger(r.bytes);
}

// The held answer's JSON text. The native side answers each request with
// the next slice of it, and lets it go with the last: the slices are asked
// for one after the other until the handle's bytes have come. (In one piece,
// a large answer held every reply to this page's and the other windows'
// calls back until it had all come.) A refusal comes as its words.
async function takeHeldAnswer(name: string, held: HeldAnswer): Promise<string> {
  const broken = (why: string) => `the answer to ${name} did not arrive whole: ${why}`;
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let taken = 0;
  while (taken < held.bytes) {
    let response: Response;
    let body: ArrayBuffer;
    try {
      response = await fetch(held.path, { cache: "no-store" });
      body = await response.arrayBuffer();
    } catch (reason) {
      throw broken(errorText(reason));
    }
    if (!response.ok) throw broken(new TextDecoder().decode(body) || `status ${response.status}`);
    if (body.byteLength === 0) throw broken(`it ended after ${taken} of ${held.bytes} bytes`);
    taken += body.byteLength;
    parts.push(decoder.decode(body, { stream: true }));
  }
  if (taken !== held.bytes) throw broken(`${taken} bytes came instead of ${held.bytes}`);
  parts.push(decoder.decode());
  return parts.join("");
}

// Sends one message; resolves with the parsed JSON reply, rejects with the
// error text (a string).
export async function post(message: BridgeMessage): Promise<unknown> {
  const handler = messageHandler();
  if (!handler) throw BRIDGE_UNAVAILABLE;
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
  } catch (reason) {
    throw errorText(reason);
  }
  const name = message.kind === "invoke" ? message.cmd : message.op;
  // A large answer is held by the native side and taken from it in one request.
  if (isHeldAnswer(reply)) reply = await takeHeldAnswer(name, reply);
  if (typeof reply !== "string") return reply ?? null;
  try {
    return JSON.parse(reply) as unknown;
  } catch {
    throw `invalid reply to ${name}: ${reply}`;
  }
}

// Event delivery: the native side calls the injected dispatchEvent, which
// forwards to the one sink the page registers here.
type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let sinkInstalled = false;

function dispatch(name: string, payloadJson: string): void {
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch (err) {
    console.error(`Dropped event ${name} with a malformed payload:`, err);
    return;
  }
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch (err) {
      console.error(`Listener of ${name} failed:`, err);
    }
  }
}

// Events kept for the first listener of their name: a window's view loads
// its code after the page, and what the native side sends meanwhile (a
// route, a capture) is meant for it. Once released, a name is delivered as
// it comes.
const HELD_LIMIT = 64;
const held = new Map<string, string[]>();
const releasing = new Set<string>();

let onHeldArrival: ((name: string) => void) | null = null;

function deliver(name: string, payloadJson: string): void {
  const queue = held.get(name);
  if (!queue) return dispatch(name, payloadJson);
  // Behind the held ones, so that the order stays as sent.
  queue.push(payloadJson);
  if (queue.length > HELD_LIMIT) queue.shift();
  if (localListenerCount(name) > 0) scheduleRelease(name);
  else onHeldArrival?.(name);
}

// A task later rather than at once: the listener's own set-up finishes
// first, and one dropped at once (a view that unmounted while it subscribed)
// gets nothing; the events then wait for the next.
function scheduleRelease(name: string): void {
  if (releasing.has(name)) return;
  releasing.add(name);
  setTimeout(() => {
    releasing.delete(name);
    const queue = held.get(name);
    if (!queue || localListenerCount(name) === 0) return;
    held.delete(name);
    for (const payloadJson of queue) dispatch(name, payloadJson);
  }, 0);
}

// Keeps the named events until something listens to them; `onArrival` hears
// the name of each one kept.
export function holdEvents(names: readonly string[], onArrival?: (name: string) => void): void {
  ensureSink();
  if (onArrival) onHeldArrival = onArrival;
  for (const name of names) {
    if (!held.has(name) && localListenerCount(name) === 0) held.set(name, []);
  }
}

function ensureSink(): void {
  if (sinkInstalled) return;
  const g = shellGlobals();
  if (!g || typeof g.setEventSink !== "function") throw BRIDGE_UNAVAILABLE;
  g.setEventSink(deliver);
  sinkInstalled = true;
}

export function addLocalListener(name: string, listener: Listener): () => void {
  ensureSink();
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  if (held.has(name)) scheduleRelease(name);
  return () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(listener);
    if (current.size === 0) listeners.delete(name);
  };
}

export function localListenerCount(name: string): number {
  return listeners.get(name)?.size ?? 0;
}

// Test hook: forget the installed sink and every listener.
export function resetBridgeForTests(): void {
  listeners.clear();
  held.clear();
  releasing.clear();
  sinkInstalled = false;
}
