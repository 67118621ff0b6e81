// A recording stand-in for the native side, for page tests of the built page
// in Chromium. One `App` is one running program: its windows are pages of one
// browser context that share an in-memory store, every event goes to every
// window (the sender's own included), and every message a page posts is
// recorded. Commands are answered from the store the way the native side
// answers them; a test replaces any answer with `app.handle`.
//
//   const app = await startApp({ seed: { settings: { claude_key: "sk" } } });
//   const popup = await app.open("main");
//   await app.emit("navigate", "idle");
//   app.handle("ask_ai_stream", app.streamReply("An **answer**", { chunks: 4 }));
//   expect(app.calls.filter((c) => c.name === "get_notes")).toHaveLength(1);
//   await app.close();
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { serveDist } from "./server";

export const dist = process.env.ZELU_WEB_DIST ?? join(__dirname, "../../dist");

export type Label = "main" | "notebook" | "overlay" | string;

export interface Note {
  id: string;
  type: string;
  screenshot: string | null;
  text: string | null;
  question: string | null;
  subject: string | null;
  source_app: string | null;
  created_at: number;
  starred: boolean;
  title: string | null;
  tags: string | null;
  format: string | null;
  answer: string | null;
  related_notes: string | null;
}

export interface ChatSession {
  id: string;
  title: string | null;
  created_at: number;
  updated_at: number;
}

export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  screenshot: string | null;
  created_at: number;
  saved_note_id: string | null;
}

export interface Store {
  notes: Note[];
  sessions: ChatSession[];
  messages: ChatMessage[];
  /** The settings file: claude_key, gemini_key, openrouter_key, gemini_model, openrouter_model,
   * active_provider, shortcut_capture, shortcut_quick_ask, shortcut_note_assistant. */
  settings: Record<string, unknown>;
  history: unknown[];
  /** Files `read_image_as_base64` can read: path → data URI. */
  files: Record<string, string>;
  autostart: boolean;
  /** Window visibility, as the shell's show/hide operations left it. */
  visible: Record<string, boolean>;
  /** Every `resize_main_window` call, in order. */
  resizes: Array<{ height: number; width: number | null }>;
  /** Every `execute_system_action` call and every opened URL, in order. */
  opened: Array<{ actionType: string; payload: string }>;
}

export interface Seed {
  notes?: Array<Partial<Note> & { id: string }>;
  sessions?: Array<Partial<ChatSession> & { id: string }>;
  messages?: Array<Partial<ChatMessage> & { id: string; session_id: string }>;
  settings?: Record<string, unknown>;
  files?: Record<string, string>;
  autostart?: boolean;
}

export interface Call {
  label: string;
  kind: "invoke" | "op";
  name: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>, label: string) => unknown | Promise<unknown>;

export interface Win {
  label: string;
  page: Page;
  console: string[];
  /** Uncaught page errors. */
  errors: string[];
  calls(): Call[];
  violations(): Promise<string[]>;
  /** Delivers a native event to this window only (window-local events such as zelu://drag-drop). */
  dispatch(event: string, payload?: unknown): Promise<void>;
}

export interface App {
  store: Store;
  calls: Call[];
  windows: Win[];
  /** `setUp` runs on the new page before it loads (routes of its own, say). */
  open(
    label: Label,
    options?: { hash?: string; viewport?: { width: number; height: number }; deviceScaleFactor?: number; setUp?: (page: Page) => Promise<void> },
  ): Promise<Win>;
  /** A native event to every open window, in the order the windows were opened. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Replaces the answer of a command; a thrown text (or Error) fails the call with that text. */
  handle(cmd: string, handler: Handler): void;
  /** The stand-in's own answer of a command, for a handler that wraps it. */
  builtin(cmd: string): Handler;
  /** An `ask_ai_stream` handler that streams `text` in `chunks` pieces, then ends. */
  streamReply(text: string, options?: { chunks?: number; delayMs?: number }): Handler;
  /** An `ask_ai_stream` handler that sends `partial`, then fails with `error`. */
  streamError(error: string, partial?: string): Handler;
  /** Calls of one command (or op) name. */
  callsOf(name: string): Call[];
  /** Resolves once no call of any window is waiting for its answer and every
   * window has drawn two frames since the last answer: what the pages do in
   * answer to what has happened so far has been asked for. (Timers a page
   * set for later are not waited for; in an app with a clock of its own,
   * which may be paused and then draws no frames, a few turns of each page's
   * task queue stand in for the frames.) */
  settle(): Promise<void>;
  close(): Promise<void>;
}

// The scripts the shell injects come from the native side itself.
function nativeScript(...args: string[]): string {
  const tool = process.env.ZELU_BRIDGE_SCRIPT_TOOL;
  if (!tool) throw new Error("ZELU_BRIDGE_SCRIPT_TOOL must name the built zelu_bridge_script_tool");
  return execFileSync(tool, args, { encoding: "utf8" });
}
const userScripts = new Map<string, string>();
function userScript(label: string): string {
  let s = userScripts.get(label);
  if (s === undefined) {
    s = nativeScript("user-script", label);
    userScripts.set(label, s);
  }
  return s;
}

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A 1×1 PNG, what `capture_region` answers by default.
export const PIXEL_PNG_B64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function fullNote(n: Partial<Note> & { id: string }): Note {
  return {
    id: n.id,
    type: n.type ?? "text",
    screenshot: n.screenshot ?? null,
    text: n.text ?? null,
    question: n.question ?? null,
    subject: n.subject ?? null,
    source_app: n.source_app ?? null,
    created_at: n.created_at ?? Date.now(),
    starred: n.starred ?? false,
    title: n.title ?? null,
    tags: n.tags ?? null,
    format: n.format ?? null,
    answer: n.answer ?? null,
    related_notes: n.related_notes ?? null,
  };
}

// Fields in the order the native side writes them.
function noteFromArgs(raw: unknown): Note {
  if (!raw || typeof raw !== "object") throw "invalid args `note` for command `save_note`";
  const n = raw as Record<string, unknown>;
  const need = (k: string, t: string) => {
    if (typeof n[k] !== t) throw `invalid args \`note\` for command \`save_note\`: missing or ill-typed field \`${k}\``;
  };
  need("id", "string");
  need("type", "string");
  need("created_at", "number");
  need("starred", "boolean");
  const opt = (k: string) => (typeof n[k] === "string" ? (n[k] as string) : null);
  return {
    id: n.id as string,
    type: n.type as string,
    screenshot: opt("screenshot"),
    text: opt("text"),
    question: opt("question"),
    subject: opt("subject"),
    source_app: opt("source_app"),
    created_at: n.created_at as number,
    starred: n.starred as boolean,
    title: opt("title"),
    tags: opt("tags"),
    format: opt("format"),
    answer: opt("answer"),
    related_notes: opt("related_notes"),
  };
}

const SETTING_DEFAULTS: Record<string, unknown> = {
  gemini_model: "gemini-1.5-flash",
  openrouter_model: "openai/gpt-4o",
  active_provider: "claude",
  shortcut_capture: "ctrl+shift+space",
  shortcut_quick_ask: "ctrl+shift+a",
  shortcut_note_assistant: "ctrl+enter",
};

function text(args: Record<string, unknown>, key: string, cmd: string): string {
  const v = args[key];
  if (typeof v !== "string") throw `invalid args \`${key}\` for command \`${cmd}\``;
  return v;
}

let context: BrowserContext | null = null;
let profile = "";
let server: { url: string; close: () => Promise<void> } | null = null;

async function launch(): Promise<{ context: BrowserContext; profile: string }> {
  const dir = mkdtempSync(join(tmpdir(), "zelu-page-test-"));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
  // A step of a test (a click, a wait for an element) waits as long as
  // waitUntil does.
  ctx.setDefaultTimeout(WAIT_MS);
  // Nothing leaves the machine: anything not on 127.0.0.1 that a test does
  // not route itself is refused.
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  return { context: ctx, profile: dir };
}

async function browser(): Promise<{ context: BrowserContext; url: string }> {
  server ??= await serveDist(dist);
  if (!context) ({ context, profile } = await launch());
  return { context, url: server.url };
}

/** Starts the shared browser and the page's server; the page suite's setup
 * calls it before each file's first test. */
export async function startBrowser(): Promise<void> {
  await browser();
}

// Closes the shared browser; call it from the test file's afterAll.
// Pastes a small image of the given type into the element, as a clipboard
// paste event carrying one file.
export async function pasteImage(win: Win, type: "image/png" | "image/jpeg", selector = ".composer-input"): Promise<void> {
  await win.page.locator(selector).evaluate(async (el, type) => {
    const canvas = document.createElement("canvas");
    canvas.width = 4;
    canvas.height = 3;
    const ctx = canvas.getContext("2d")!;
    ctx.fillStyle = "#c03";
    ctx.fillRect(0, 0, 4, 3);
    const blob: Blob = await new Promise((r) => canvas.toBlob((b) => r(b!), type));
    const data = new DataTransfer();
    data.items.add(new File([blob], type === "image/png" ? "shot.png" : "shot.jpg", { type }));
    el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, type);
}

// Holds every image decode of the page (the re-encoding of a pasted JPEG)
// until `release`; `decoded` tells how many have finished since.
export async function holdImageDecodes(win: Win): Promise<{ release: () => Promise<void>; decoded: () => Promise<number> }> {
  await win.page.evaluate(() => {
    const w = window as unknown as { __decoded: number; __letDecode: () => void };
    w.__decoded = 0;
    const gate = new Promise<void>((r) => (w.__letDecode = r));
    const decode = HTMLImageElement.prototype.decode;
    HTMLImageElement.prototype.decode = async function (this: HTMLImageElement) {
      await gate;
      await decode.call(this);
      w.__decoded++;
    };
  });
  return {
    release: () => win.page.evaluate(() => (window as unknown as { __letDecode: () => void }).__letDecode()),
    decoded: () => win.page.evaluate(() => (window as unknown as { __decoded: number }).__decoded),
  };
}

function describeValue(value: unknown): string {
  let text: string;
  try {
    text = typeof value === "string" ? JSON.stringify(value) : (JSON.stringify(value) ?? String(value));
  } catch {
    text = String(value);
  }
  return text.length > 300 ? text.slice(0, 300) + "…" : text;
}

/** How long a wait of a page test lasts before it fails: a whole minute,
 * since on a machine loaded a hundred times over a streamed answer of forty
 * pieces took longer than 30 s; a wait ends as soon as its condition holds. */
export const WAIT_MS = 60_000;

/** Polls `what` until `accept` takes its value (by default: any truthy value)
 * and answers that value. Past the deadline (WAIT_MS unless `timeoutMs` says
 * otherwise) it fails naming what it waited for and the last value it saw.
 *
 *   await waitUntil(() => app.store.notes.length, "the saved note", { accept: (n) => n === 1 });
 */
export async function waitUntil<T>(
  what: () => T | Promise<T>,
  label: string,
  options: { accept?: (value: T) => boolean; timeoutMs?: number } = {},
): Promise<T> {
  const accept = options.accept ?? ((v: T) => Boolean(v));
  const timeoutMs = options.timeoutMs ?? WAIT_MS;
  const end = Date.now() + timeoutMs;
  let polls = 0;
  for (;;) {
    const value = await what();
    polls++;
    if (accept(value)) return value;
    if (Date.now() > end) {
      throw new Error(`waited ${timeoutMs / 1000} s (${polls} looks) for ${label}; last seen: ${describeValue(value)}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** From now on the page notes each text that an element matching `selector`
 * shows, the moment it shows it: a label or a toast that shows for a second
 * or two can come and go between two looks on a slow machine. `textsShown`
 * answers what it noted, in order, each text once. */
export async function watchTexts(page: Page, selector: string): Promise<void> {
  await page.evaluate((sel) => {
    const w = window as unknown as { __textsShown?: Record<string, string[]> };
    const seen: string[] = [];
    (w.__textsShown ??= {})[sel] = seen;
    const look = () => {
      for (const e of document.querySelectorAll(sel)) {
        const text = e.textContent ?? "";
        if (!seen.includes(text)) seen.push(text);
      }
    };
    look();
    new MutationObserver(look).observe(document.body, { childList: true, characterData: true, subtree: true });
  }, selector);
}

export function textsShown(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((sel) => (window as unknown as { __textsShown?: Record<string, string[]> }).__textsShown?.[sel] ?? [], selector);
}

/** Pauses the page's clock (a clocked app's) at the page's own present, a
 * moment ahead of it. Not far ahead: the animation library starts the
 * browser's own animations (opacity) at a time read from the page's clock,
 * while the browser runs them on its real one, so a pause a minute ahead holds
 * them back for a real minute. Not behind: when the page's clock has passed
 * the point before the pause arrives (a loaded machine), Playwright refuses
 * the jump into the past, and this tries again from the page's time then. */
export async function pauseClockNow(page: Page, timeoutMs = 30_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  for (let tries = 1; ; tries++) {
    const at = (await page.evaluate(() => Date.now())) + 100;
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (e) {
      if (!/past/i.test(String(e)) || Date.now() > end) {
        throw new Error(`pausing the page's clock at its present: ${tries} tries in ${timeoutMs / 1000} s; last: ${String(e)}`);
      }
    }
  }
}

export async function closeBrowser(): Promise<void> {
  const c = context;
  const s = server;
  context = null;
  server = null;
  await c?.close();
  await s?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  profile = "";
}

/** `clock`: the app's windows run in a browser of their own with Playwright's clock installed
 * (`win.page.clock`); it runs at real speed until a test pauses it. */
// The shell's way with a large answer: held under a handle and a random key,
// and taken from the page's own origin at the path the page is given, a
// slice of at most 512 KiB a request; the last slice lets it go.
const HELD_ABOVE_BYTES = 64 * 1024;
const HELD_SLICE_BYTES = 512 * 1024;
const HELD_PREFIX = "/__held/";

class HeldAnswers {
  private next = 1;
  private answers = new Map<string, { bytes: Buffer; taken: number }>();

  hold(text: string): { handle: number; path: string; bytes: number } {
    const handle = this.next++;
    const path = `${HELD_PREFIX}${handle}/${randomUUID()}`;
    const bytes = Buffer.from(text, "utf8");
    this.answers.set(path, { bytes, taken: 0 });
    return { handle, path, bytes: bytes.length };
  }

  take(path: string): Buffer | undefined {
    const answer = this.answers.get(path);
    if (!answer) return undefined;
    const slice = answer.bytes.subarray(answer.taken, answer.taken + HELD_SLICE_BYTES);
    answer.taken += slice.length;
    if (answer.taken >= answer.bytes.length) this.answers.delete(path);
    return slice;
  }
}

export async function startApp(options: { seed?: Seed; clock?: boolean } = {}): Promise<App> {
  const shared = await browser();
  const url = shared.url;
  // The clock is installed in every page of a browser, so a clocked app gets its own.
  const own = options.clock ? await launch() : null;
  const ctx = own?.context ?? shared.context;
  if (own) await own.context.clock.install();
  const seed = options.seed ?? {};
  const store: Store = {
    notes: (seed.notes ?? []).map(fullNote),
    sessions: (seed.sessions ?? []).map((s) => ({
      id: s.id,
      title: s.title ?? null,
      created_at: s.created_at ?? Date.now(),
      updated_at: s.updated_at ?? s.created_at ?? Date.now(),
    })),
    messages: (seed.messages ?? []).map((m) => ({
      id: m.id,
      session_id: m.session_id,
      role: m.role ?? "user",
      content: m.content ?? "",
      screenshot: m.screenshot ?? null,
      created_at: m.created_at ?? Date.now(),
      saved_note_id: m.saved_note_id ?? null,
    })),
    settings: { ...(seed.settings ?? {}) },
    history: [],
    files: { ...(seed.files ?? {}) },
    autostart: seed.autostart ?? false,
    visible: {},
    resizes: [],
    opened: [],
  };
  const calls: Call[] = [];
  const windows: Win[] = [];
  const handlers = new Map<string, Handler>();
  let closed = false;

  const deliver = async (win: Win, event: string, payload: unknown) => {
    if (win.page.isClosed()) return;
    const payloadJson = JSON.stringify(payload === undefined ? null : payload);
    await win.page
      .evaluate(
        ([name, json]) => {
          const z = (window as unknown as { __ZELU__?: { dispatchEvent(n: string, p: string): void } }).__ZELU__;
          z?.dispatchEvent(name, json);
        },
        [event, payloadJson] as const,
      )
      .catch(() => {});
  };
  const emit = async (event: string, payload?: unknown) => {
    for (const w of [...windows]) await deliver(w, event, payload);
  };
  // The native side's own events go out after the call has answered.
  const emitLater = (event: string, payload?: unknown) => {
    setTimeout(() => void emit(event, payload), 0);
  };

  const findNote = (id: string) => store.notes.find((n) => n.id === id);
  const session = (id: string) => store.sessions.find((s) => s.id === id);

  const builtin: Record<string, Handler> = {
    // Notes
    save_note: (a) => {
      const note = noteFromArgs(a.note);
      if (note.id === "") note.id = randomUUID();
      if (note.created_at === 0) note.created_at = Date.now();
      const i = store.notes.findIndex((n) => n.id === note.id);
      if (i >= 0) store.notes[i] = note;
      else store.notes.push(note);
      emitLater("reload-notes");
      return note.id;
    },
    get_notes: () =>
      [...store.notes]
        .sort((x, y) => y.created_at - x.created_at)
        .map((n) => ({ ...n, screenshot: null, answer: null, text: n.text === null ? null : [...n.text].slice(0, 500).join("") })),
    get_note: (a) => findNote(text(a, "id", "get_note")) ?? null,
    get_subjects: () => [...new Set(store.notes.map((n) => n.subject).filter((s): s is string => !!s))],
    toggle_star: (a) => {
      const n = findNote(text(a, "id", "toggle_star"));
      if (n) n.starred = a.starred === true;
      emitLater("reload-notes");
      return null;
    },
    delete_note: (a) => {
      const id = text(a, "id", "delete_note");
      store.notes = store.notes.filter((n) => n.id !== id);
      emitLater("reload-notes");
      return null;
    },
    update_note_content: (a) => {
      const n = findNote(text(a, "id", "update_note_content"));
      if (n) {
        n.title = text(a, "title", "update_note_content");
        n.text = text(a, "text", "update_note_content");
      }
      emitLater("reload-notes");
      return null;
    },
    update_note_metadata: (a) => {
      const n = findNote(text(a, "id", "update_note_metadata"));
      const opt = (k: string) => (typeof a[k] === "string" ? (a[k] as string) : null);
      if (n) {
        n.title = opt("title");
        n.subject = opt("subject");
        n.tags = opt("tags");
        n.format = opt("format");
      }
      emitLater("reload-notes");
      return null;
    },
    update_related_notes: (a) => {
      const n = findNote(text(a, "id", "update_related_notes"));
      if (n) n.related_notes = typeof a.relatedJson === "string" ? a.relatedJson : null;
      emitLater("reload-notes");
      return null;
    },
    rename_subject: (a) => {
      const from = text(a, "oldName", "rename_subject");
      const to = text(a, "newName", "rename_subject");
      for (const n of store.notes) if (n.subject === from) n.subject = to;
      emitLater("reload-notes");
      return null;
    },
    delete_subject: (a) => {
      const name = text(a, "name", "delete_subject");
      if (a.deleteNotes === true) store.notes = store.notes.filter((n) => n.subject !== name);
      else for (const n of store.notes) if (n.subject === name) n.subject = null;
      emitLater("reload-notes");
      return null;
    },
    duplicate_note_to_subject: (a) => {
      const src = findNote(text(a, "id", "duplicate_note_to_subject"));
      if (!src) throw "Query returned no rows";
      const copy: Note = {
        ...src,
        id: randomUUID(),
        subject: typeof a.targetSubject === "string" ? a.targetSubject : null,
        created_at: Date.now(),
        source_app: null,
        title: `${src.title ?? "Untitled Note"} Copy`,
      };
      store.notes.push(copy);
      emitLater("reload-notes");
      return copy.id;
    },

    // Chats
    create_chat_session: (a) => {
      const now = Date.now();
      const s: ChatSession = { id: randomUUID(), title: typeof a.title === "string" ? a.title : null, created_at: now, updated_at: now };
      store.sessions.push(s);
      emitLater("reload-chats");
      return s;
    },
    get_chat_sessions: () => [...store.sessions].sort((x, y) => y.updated_at - x.updated_at),
    get_chat_messages: (a) => {
      const id = text(a, "sessionId", "get_chat_messages");
      return store.messages.filter((m) => m.session_id === id).sort((x, y) => x.created_at - y.created_at);
    },
    add_chat_message: (a) => {
      const sessionId = text(a, "sessionId", "add_chat_message");
      if (!session(sessionId)) throw "FOREIGN KEY constraint failed";
      const now = Math.max(Date.now(), ...store.messages.map((m) => m.created_at + 1));
      const m: ChatMessage = {
        id: randomUUID(),
        session_id: sessionId,
        role: text(a, "role", "add_chat_message"),
        content: text(a, "content", "add_chat_message"),
        screenshot: typeof a.screenshot === "string" ? a.screenshot : null,
        created_at: now,
        saved_note_id: typeof a.savedNoteId === "string" ? a.savedNoteId : null,
      };
      store.messages.push(m);
      const s = session(sessionId);
      if (s) s.updated_at = now;
      emitLater("reload-chats");
      emitLater("reload-chat-messages", sessionId);
      return m;
    },
    update_chat_message: (a) => {
      const m = store.messages.find((x) => x.id === text(a, "messageId", "update_chat_message"));
      if (!m) throw "Query returned no rows";
      m.content = text(a, "content", "update_chat_message");
      emitLater("reload-chats");
      emitLater("reload-chat-messages", m.session_id);
      return null;
    },
    update_session_title: (a) => {
      const s = session(text(a, "sessionId", "update_session_title"));
      if (s) s.title = text(a, "title", "update_session_title");
      emitLater("reload-chats");
      return null;
    },
    delete_chat_session: (a) => {
      const id = text(a, "sessionId", "delete_chat_session");
      store.messages = store.messages.filter((m) => m.session_id !== id);
      store.sessions = store.sessions.filter((s) => s.id !== id);
      emitLater("reload-chats");
      emitLater("reload-chat-messages", id);
      return null;
    },
    mark_note_preview_saved: (a) => {
      const id = text(a, "sessionId", "mark_note_preview_saved");
      const messageId = typeof a.messageId === "string" ? a.messageId : null;
      // The named preview, else the newest unsaved one of the session.
      const open = store.messages
        .filter((m) => m.session_id === id && m.role === "note_preview" && !m.saved_note_id)
        .filter((m) => messageId === null || m.id === messageId)
        .sort((x, y) => y.created_at - x.created_at)[0];
      if (open) open.saved_note_id = text(a, "savedNoteId", "mark_note_preview_saved");
      emitLater("reload-chats");
      emitLater("reload-chat-messages", id);
      return null;
    },

    // History
    get_history: () => [...store.history],
    clear_history: () => {
      store.history = [];
      return null;
    },
    save_history_item: (a) => {
      store.history.push(a.item);
      return null;
    },

    // Settings
    ...Object.fromEntries(
      ["claude_key", "gemini_key", "openrouter_key"].map((k) => [
        `get_${k}`,
        () => (typeof store.settings[k] === "string" ? store.settings[k] : null),
      ]),
    ),
    ...Object.fromEntries(
      ["gemini_model", "openrouter_model", "active_provider", "shortcut_capture", "shortcut_quick_ask", "shortcut_note_assistant"].map((k) => [
        `get_${k}`,
        () => (typeof store.settings[k] === "string" ? store.settings[k] : SETTING_DEFAULTS[k]),
      ]),
    ),
    ...Object.fromEntries(
      (
        [
          ["set_claude_key", "claude_key", "key"],
          ["set_gemini_key", "gemini_key", "key"],
          ["set_openrouter_key", "openrouter_key", "key"],
          ["set_gemini_model", "gemini_model", "model"],
          ["set_openrouter_model", "openrouter_model", "model"],
          ["set_active_provider", "active_provider", "provider"],
          ["set_shortcut_note_assistant", "shortcut_note_assistant", "shortcut"],
        ] as const
      ).map(([cmd, key, arg]) => [
        cmd,
        (a: Record<string, unknown>) => {
          store.settings[key] = text(a, arg, cmd);
          return null;
        },
      ]),
    ),
    is_silent_launch: () => false,
    update_global_shortcuts: (a) => {
      store.settings.shortcut_capture = text(a, "newCapture", "update_global_shortcuts");
      store.settings.shortcut_quick_ask = text(a, "newQuick", "update_global_shortcuts");
      return null;
    },

    // Windows
    show_main_window_cmd: () => {
      store.visible.main = true;
      return null;
    },
    hide_main_window: () => {
      store.visible.main = false;
      return null;
    },
    resize_main_window: (a) => {
      store.resizes.push({ height: a.height as number, width: (a.width as number | null) ?? null });
      return null;
    },
    show_overlay_cmd: () => {
      store.visible.main = false;
      store.visible.overlay = true;
      emitLater("show-overlay");
      return null;
    },
    hide_overlay_cmd: () => {
      store.visible.main = false;
      store.visible.overlay = false;
      return null;
    },
    cancel_overlay_cmd: () => {
      store.visible.overlay = false;
      return null;
    },
    show_notebook_cmd: (a) => {
      store.visible.notebook = true;
      emitLater("navigate", text(a, "route", "show_notebook_cmd"));
      return null;
    },

    // Capture, images, actions
    capture_region: () => PIXEL_PNG_B64,
    save_temp_image: (a) => {
      const uri = text(a, "dataUri", "save_temp_image");
      if (!uri.includes(",")) throw "Invalid data URI format";
      const path = `/tmp/zelu_drag/zelu_image_${randomUUID()}.png`;
      store.files[path] = uri;
      return path;
    },
    read_image_as_base64: (a) => {
      const path = text(a, "path", "read_image_as_base64");
      const uri = store.files[path];
      if (uri === undefined) throw `File not found: ${path}`;
      return uri;
    },
    execute_system_action: (a) => {
      store.opened.push({ actionType: text(a, "actionType", "execute_system_action"), payload: text(a, "payload", "execute_system_action") });
      return null;
    },
  };

  const waiting: Call[] = [];
  const answer = async (label: string, message: { kind: string; cmd?: string; op?: string; args?: Record<string, unknown> }): Promise<string> => {
    const call: Call = { label, kind: message.kind === "invoke" ? "invoke" : "op", name: (message.kind === "invoke" ? message.cmd : message.op) ?? "", args: message.args ?? {} };
    waiting.push(call);
    try {
      return await answerNow(label, message);
    } finally {
      waiting.splice(waiting.indexOf(call), 1);
    }
  };
  const answerNow = async (label: string, message: { kind: string; cmd?: string; op?: string; args?: Record<string, unknown> }): Promise<string> => {
    const args = message.args ?? {};
    if (message.kind === "invoke") {
      const cmd = message.cmd ?? "";
      calls.push({ label, kind: "invoke", name: cmd, args });
      const handler = handlers.get(cmd) ?? builtin[cmd];
      if (!handler) throw `command ${cmd} not found`;
      const result = await handler(args, label);
      return JSON.stringify(result === undefined ? null : result);
    }
    const op = message.op ?? "";
    calls.push({ label, kind: "op", name: op, args });
    const custom = handlers.get(op);
    if (custom) return JSON.stringify((await custom(args, label)) ?? null);
    switch (op) {
      case "event.listen":
      case "event.unlisten":
        return "null";
      case "event.emit":
        emitLater(String(args.event), args.payload);
        return "null";
      case "window.show":
        store.visible[label] = true;
        return "null";
      case "window.hide":
        store.visible[label] = false;
        return "null";
      case "window.start-dragging":
      case "drag.start-drag":
        return "null";
      case "window.destroy":
        throw `not allowed: window.destroy on window ${label}`;
      case "autostart.is-enabled":
        return JSON.stringify(store.autostart);
      case "autostart.enable":
        store.autostart = true;
        return "null";
      case "autostart.disable":
        store.autostart = false;
        return "null";
      case "opener.open-url":
        store.opened.push({ actionType: "open_url", payload: String(args.url) });
        return "null";
      default:
        throw `not allowed: ${op} on window ${label}`;
    }
  };

  const app: App = {
    store,
    calls,
    windows,
    async open(label, opts = {}) {
      const page = await ctx.newPage();
      if (opts.viewport) await page.setViewportSize(opts.viewport);
      const consoleLines: string[] = [];
      const errors: string[] = [];
      page.on("console", (m) => consoleLines.push(m.text()));
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.addInitScript(() => {
        const violations: string[] = [];
        (window as unknown as Record<string, unknown>).__violations = violations;
        document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      });
      if (opts.deviceScaleFactor) {
        const ratio = opts.deviceScaleFactor;
        await page.addInitScript((r) => Object.defineProperty(window, "devicePixelRatio", { get: () => r }), ratio);
      }
      await page.addInitScript(userScript(label));
      // Replies travel as JSON text; a failure rejects with the plain error
      // text. A large answer is held, as the shell holds it, and taken by the
      // page in slices: each window's page takes only what it was answered
      // itself.
      const held = new HeldAnswers();
      await page.route(
        (u) => u.pathname.startsWith(HELD_PREFIX),
        (route) => {
          const slice = held.take(new URL(route.request().url()).pathname);
          return slice === undefined
            ? route.fulfill({ status: 404, contentType: "text/plain", body: "no answer is held at this address" })
            : route.fulfill({ status: 200, contentType: "application/json; charset=utf-8", headers: { "Cache-Control": "no-store" }, body: slice });
        },
      );
      await page.exposeBinding("__zeluNativeStandIn", async (_source, message) => {
        try {
          const value = await answer(label, message);
          if (Buffer.byteLength(value) > HELD_ABOVE_BYTES) return { ok: true, held: held.hold(value) };
          return { ok: true, value };
        } catch (err) {
          return { ok: false, error: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) };
        }
      });
      await page.addInitScript(() => {
        const w = window as unknown as Record<string, unknown>;
        const call = w.__zeluNativeStandIn as (m: unknown) => Promise<{ ok: boolean; value?: string; held?: object; error?: string }>;
        w.webkit = {
          messageHandlers: {
            zelu: {
              postMessage(m: unknown) {
                return call(JSON.parse(JSON.stringify(m))).then((r) => {
                  if (!r.ok) throw new Error(r.error);
                  return r.held ?? r.value;
                });
              },
            },
          },
        };
      });
      const win: Win = {
        label,
        page,
        console: consoleLines,
        errors,
        calls: () => calls.filter((c) => c.label === label),
        violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
        dispatch: (event, payload) => deliver(win, event, payload),
      };
      windows.push(win);
      await opts.setUp?.(page);
      await page.goto(url + "/" + (opts.hash ? `#${opts.hash.replace(/^#/, "")}` : label === "main" ? "" : `#${label}`));
      return win;
    },
    emit,
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    builtin(cmd) {
      const handler = builtin[cmd];
      if (!handler) throw new Error(`no command ${cmd}`);
      return handler;
    },
    streamReply(answerText, opts = {}) {
      const pieces = Math.max(1, opts.chunks ?? 1);
      return async (args) => {
        const id = String(args.streamId);
        const chars = [...answerText];
        const size = Math.ceil(chars.length / pieces) || 1;
        await emit("ai-stream-start", { stream_id: id });
        for (let i = 0; i < chars.length; i += size) {
          await emit("ai-stream-chunk", { stream_id: id, text: chars.slice(i, i + size).join("") });
          if (opts.delayMs) await new Promise((r) => setTimeout(r, opts.delayMs));
        }
        await emit("ai-stream-end", { stream_id: id, full_text: answerText });
        return null;
      };
    },
    streamError(error, partial) {
      return async (args) => {
        const id = String(args.streamId);
        await emit("ai-stream-start", { stream_id: id });
        if (partial) await emit("ai-stream-chunk", { stream_id: id, text: partial });
        await emit("ai-stream-error", { stream_id: id, error });
        throw error;
      };
    },
    callsOf: (name) => calls.filter((c) => c.name === name),
    async settle() {
      const end = Date.now() + 30_000;
      for (;;) {
        while (waiting.length > 0) {
          if (Date.now() > end) throw new Error(`not settled: waiting for ${waiting.map((c) => `${c.label} ${c.name}`).join(", ")}`);
          await new Promise((r) => setTimeout(r, 20));
        }
        for (const w of windows) {
          if (w.page.isClosed()) continue;
          if (own) {
            // The clock may be paused, and with it the frames: a few turns
            // of the page's task queue instead, which the clock does not hold.
            await w.page.evaluate(async () => {
              for (let i = 0; i < 3; i++) {
                await new Promise<void>((r) => {
                  const channel = new MessageChannel();
                  channel.port1.onmessage = () => r();
                  channel.port2.postMessage(null);
                });
              }
            });
          } else {
            await w.page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
          }
        }
        if (waiting.length === 0) return;
      }
    },
    async close() {
      if (closed) return;
      closed = true;
      for (const w of windows) await w.page.close().catch(() => {});
      if (own) {
        await own.context.close().catch(() => {});
        rmSync(own.profile, { recursive: true, force: true });
      }
    },
  };
  return app;
}
