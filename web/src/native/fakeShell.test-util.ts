// A stand-in for what the native shell injects (PROTOCOL.md), for unit tests.
import { resetBridgeForTests } from "./bridge";

export type Reply = (message: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeShell {
  posted: Array<Record<string, unknown>>;
  reply: Reply;
  deliver(name: string, payload: unknown): void;
  deliverRaw(name: string, payloadJson: string): void;
  uninstall(): void;
}

type Globals = { window?: unknown; __ZELU__?: unknown; webkit?: unknown };

export function installFakeShell(label: string, reply?: Reply): FakeShell {
  resetBridgeForTests();
  const g = globalThis as unknown as Globals;
  g.window = globalThis;
  let sink: ((name: string, payloadJson: string) => void) | null = null;
  const shell: FakeShell = {
    posted: [],
    reply: reply ?? (() => "null"),
    deliver(name, payload) {
      sink?.(name, JSON.stringify(payload));
    },
    deliverRaw(name, payloadJson) {
      sink?.(name, payloadJson);
    },
    uninstall() {
      delete g.__ZELU__;
      delete g.webkit;
      resetBridgeForTests();
    },
  };
  g.__ZELU__ = Object.freeze({
    label,
    setEventSink(fn: typeof sink) {
      sink = fn;
    },
    dispatchEvent(name: string, payloadJson: string) {
      sink?.(name, payloadJson);
    },
  });
  g.webkit = {
    messageHandlers: {
      zelu: {
        postMessage(message: Record<string, unknown>) {
          shell.posted.push(structuredClone(message));
          return Promise.resolve().then(() => shell.reply(message));
        },
      },
    },
  };
  return shell;
}

export function removeShell(): void {
  const g = globalThis as unknown as Globals;
  g.window = globalThis;
  delete g.__ZELU__;
  delete g.webkit;
  resetBridgeForTests();
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
