// The folder rules of the interface: a window's folder is imported only by
// its own files and by the router that picks the window, and only native/
// touches the globals the shell injects.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { setImmediate } from "node:timers";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { bridgeGlobalUses, folderOf, importSpecifiers, layoutFaults, type SourceFile } from "./layoutRules.test-util";

const SRC = dirname(fileURLToPath(import.meta.url));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

function readSources(): SourceFile[] {
  return sourceFiles(SRC).map((path) => ({
    path: relative(SRC, path).split(sep).join("/"),
    text: readFileSync(path, "utf8"),
  }));
}

describe("import specifiers", () => {
  it.each([
    ['import { a } from "../popup/x";', ["../popup/x"]],
    ["import type { A } from '../../notebook/types';", ["../../notebook/types"]],
    ['export { b } from "./b";\nexport * from "./c";', ["./b", "./c"]],
    ['import "./styles.css";', ["./styles.css"]],
    ['const View = lazy(() => import("../notebook/NotebookWindow"));', ["../notebook/NotebookWindow"]],
    ['import {\n  a,\n  b,\n} from "../overlay/capture";', ["../overlay/capture"]],
    ['const s = "import x from \'../popup/y\'";', []],
    ["// from the popup's folder\nconst n = 1;", []],
  ])("%j", (text, expected) => expect(importSpecifiers(text)).toEqual(expected));
});

describe("folder of a resolved import", () => {
  it.each([
    ["notebook/editor/InsertMenu.tsx", "../../popup/shortcut", "popup"],
    ["components/ChatMessageBubble.tsx", "./save/NotePreviewCard", "components"],
    ["popup/PopupWindow.tsx", "../components/chatTypes", "components"],
    ["router/WindowRouter.tsx", "../overlay/CaptureOverlay", "overlay"],
    ["main.tsx", "./router/WindowRouter", "router"],
    ["popup/PopupWindow.tsx", "react", null],
    ["popup/PopupWindow.tsx", "motion/react", null],
  ])("%s imports %s", (from, spec, folder) => expect(folderOf(from, spec)).toBe(folder));
});

describe("layout faults", () => {
  const file = (path: string, text: string): SourceFile => ({ path, text });
  it.each<[string, SourceFile[], string[]]>([
    ["a window importing another", [file("notebook/editor/InsertMenu.tsx", 'import { m } from "../../popup/shortcut";')], ["notebook/editor/InsertMenu.tsx imports ../../popup/shortcut (popup)"]],
    ["shared code importing a window", [file("components/ChatMessageList.tsx", 'import { A } from "../popup/save/AgentStepList";')], ["components/ChatMessageList.tsx imports ../popup/save/AgentStepList (popup)"]],
    ["a test of one window reading another", [file("popup/x.test.ts", 'import { y } from "../notebook/y";')], ["popup/x.test.ts imports ../notebook/y (notebook)"]],
    ["a window importing its own files and shared ones", [file("popup/views/ChatView.tsx", 'import { a } from "../sizing";\nimport { b } from "../../components/ChatMessageList";')], []],
    ["the router importing every window", [file("router/WindowRouter.tsx", 'import("../popup/PopupWindow");\nimport("../notebook/NotebookWindow");\nimport("../overlay/CaptureOverlay");')], []],
    ["the bridge globals outside native/", [file("popup/PopupWindow.tsx", "const label = window.__ZELU__?.label;"), file("overlay/x.ts", "window.webkit?.messageHandlers?.zelu?.postMessage(m);")], ["popup/PopupWindow.tsx touches the bridge global __ZELU__", "overlay/x.ts touches the bridge global messageHandlers"]],
    ["the bridge globals inside native/", [file("native/bridge.ts", "const g = window.__ZELU__; window.webkit?.messageHandlers;")], []],
  ])("%s", (_name, files, faults) => expect(layoutFaults(files)).toEqual(faults));

  it.each([
    ["window.__ZELU__?.label", ["__ZELU__"]],
    ["w.webkit.messageHandlers.zelu", ["messageHandlers"]],
    ['window["__ZELU__"]', ["__ZELU__"]],
    ['const text = "the __ZELU__ global";', []],
    ["// window.__ZELU__ is the shell's", []],
    ["window.__hit = 1", []],
  ])("bridge globals in %j", (text, expected) => expect(bridgeGlobalUses(text)).toEqual(expected));
});

describe("the interface's own sources", () => {
  // A file at a time, with a turn of the event loop between: all at once
  // held the worker for seconds, and took over 30 s of a machine loaded a
  // hundred times over.
  it("keep the folder rules", async () => {
    const files = readSources();
    expect(files.length).toBeGreaterThan(50);
    expect(files.some((f) => resolve(SRC, f.path) === fileURLToPath(import.meta.url))).toBe(true);
    const faults: string[] = [];
    for (const file of files) {
      faults.push(...layoutFaults([file]));
      await new Promise((next) => setImmediate(next));
    }
    expect(faults).toEqual([]);
  }, 180_000);
});
