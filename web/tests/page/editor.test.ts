// The note editor in the built notebook page: loading stored notes (hostile
// ones included), what is saved when and under which note, images pasted
// and dropped, the save shortcut, AI edits and insertions.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { PIXEL_PNG_B64, pauseClockNow, startApp, startBrowser, type App, type Win } from "./harness";

const PIXEL = `data:image/png;base64,${PIXEL_PNG_B64}`;
const KEY = { claude_key: "sk-test", active_provider: "claude" };
// A test whose app has a clock of its own starts a browser of its own.
const CLOCKED_TEST_MS = 180_000;

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);

async function openNote(seed: Parameters<typeof startApp>[0]["seed"], id: string): Promise<Win> {
  app = await startApp({ seed: { settings: KEY, ...seed } });
  const win = await app.open("notebook", { hash: "notebook" });
  await win.page.waitForSelector(".nb");
  await app.emit("navigate", `select-note:${id}`);
  await win.page.waitForSelector(".md-body");
  return win;
}

const updates = () => app!.callsOf("update_note_content").map((c) => c.args as { id: string; title: string; text: string });
const stored = (id: string) => app!.store.notes.find((n) => n.id === id)?.text ?? null;
const settle = (win: Win, ms = 120) => win.page.waitForTimeout(ms);

async function blurEditor(win: Win) {
  await win.page.evaluate(() => (document.querySelector(".md-body") as HTMLElement).blur());
  await settle(win);
}

async function caretAtEnd(win: Win) {
  await win.page.evaluate(() => {
    const ed = document.querySelector(".md-body") as HTMLElement;
    ed.focus();
    const r = document.createRange();
    r.selectNodeContents(ed.lastElementChild ?? ed);
    r.collapse(false);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(r);
  });
}

describe("loading a note", () => {
  it("a stored note with hostile HTML never runs", async () => {
    const hostile =
      '<p>safe words</p><img src="x" onerror="window.__pwned=1"><script>window.__pwned=2</script>' +
      '<a href="javascript:window.__pwned=3">link</a><iframe src="https://evil.test/"></iframe>';
    const win = await openNote({ notes: [{ id: "n1", title: "Hostile", text: hostile }] }, "n1");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent?.includes("safe words"));
    const state = await win.page.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
      scripts: document.querySelectorAll(".md-body script, .md-body iframe, .md-body [onerror]").length,
      href: document.querySelector(".md-body a")?.getAttribute("href") ?? null,
    }));
    expect(state).toEqual({ pwned: null, scripts: 0, href: null });
    // Chromium reports an inline handler as blocked as soon as markup holding
    // one is parsed, even inert; nothing else was attempted.
    expect((await win.violations()).filter((v) => !v.startsWith("script-src-attr"))).toEqual([]);
  });

  it("renders widgets and saves nothing on blur when nothing changed", async () => {
    const text =
      '<p>Area $\\pi r^2$ here</p><p>$$\\int_0^1 x\\,dx$$</p><pre><code class="language-plot">fn: sin(x)\nxmin: -5\nxmax: 5\nymin: -2\nymax: 2</code></pre>' +
      `<p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 250px;"></span></p>` +
      '<table><thead><tr><th style="width: 120px;">A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>';
    const win = await openNote({ notes: [{ id: "n1", title: "Widgets", text }] }, "n1");
    await win.page.waitForSelector(".md-body .note-math-inline .katex");
    const live = await win.page.evaluate(() => ({
      inline: document.querySelectorAll(".md-body .note-math-inline .katex").length,
      block: document.querySelectorAll(".md-body .note-math-block .katex-display").length,
      plot: document.querySelectorAll(".md-body .note-plot-wrapper svg").length,
      handles: document.querySelectorAll(".md-body .note-image-handle").length,
      colHandles: document.querySelectorAll(".md-body .table-resize-handle").length,
    }));
    expect(live).toEqual({ inline: 1, block: 1, plot: 1, handles: 2, colHandles: 1 });
    await win.page.focus(".md-body");
    await blurEditor(win);
    expect(updates()).toEqual([]);

    // A change is stored in the stored form: formulas as text, the plot block
    // as it was, the image width and the header cell width kept.
    await caretAtEnd(win);
    await win.page.keyboard.type("!");
    await blurEditor(win);
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(1);
    const saved = updates();
    expect(saved[0].id).toBe("n1");
    for (const part of ["$\\pi r^2$", "$$\\int_0^1 x\\,dx$$", "fn: sin(x)\nxmin: -5\nxmax: 5\nymin: -2\nymax: 2", "width: 250px", "width: 120px"]) {
      expect(saved[0].text).toContain(part);
    }
    expect(saved[0].text).not.toMatch(/note-image-handle|table-resize-handle|note-plot-wrapper|katex/);
  });

  it("a note typed from empty is stored as HTML and reopens as HTML", async () => {
    const win = await openNote({ notes: [{ id: "n1", title: "New", text: "" }, { id: "n2", title: "Other", text: "<p>x</p>" }] }, "n1");
    await caretAtEnd(win);
    await win.page.keyboard.type("hello <b>not markup</b>");
    await blurEditor(win);
    await expect.poll(() => stored("n1"), { timeout: 15000 }).toContain("hello");
    expect(stored("n1")!.startsWith("<")).toBe(true);
    await app!.emit("navigate", "select-note:n2");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "x");
    await app!.emit("navigate", "select-note:n1");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent?.includes("hello"));
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.textContent)).toBe("hello <b>not markup</b>");
  });

  it("a text of plain words is Markdown and becomes a paragraph", async () => {
    const win = await openNote({ notes: [{ id: "n1", text: "plain **words**" }] }, "n1");
    await win.page.waitForSelector(".md-body p strong");
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.innerHTML)).toContain("<strong>words</strong>");
  });
});

describe("saves land on the note their content came from", () => {
  it("switching notes right after typing stores the typing under the first note only", async () => {
    const win = await openNote(
      { notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }, { id: "b", title: "B", text: "<p>beta</p>" }] },
      "a",
    );
    await caretAtEnd(win);
    await win.page.keyboard.type(" typed");
    // No blur: the switch comes straight from a route.
    await app!.emit("navigate", "select-note:b");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "beta");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>alpha typed</p>");
    expect(stored("b")).toBe("<p>beta</p>");
    expect(updates().every((u) => u.id === "a" && u.title === "A")).toBe(true);
  });

  it("Ctrl+S stores at once, shows the toast and does not reload the editor", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.type(" more");
    await win.page.keyboard.press("Control+s");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Saved");
    expect(stored("a")).toBe("<p>alpha more</p>");
    await settle(win, 200);
    // The caret is where it was: typing goes on at the end.
    await win.page.keyboard.type("!");
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.textContent)).toBe("alpha more!");
  });

  it("a refused write is logged with the text of what was saving, and shows no saved toast", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    app!.handle("update_note_content", () => {
      throw "disk full";
    });
    await caretAtEnd(win);
    await win.page.keyboard.type(" more");
    await win.page.keyboard.press("Control+s");
    await expect.poll(() => win.console.some((l) => l.startsWith("Failed to save via shortcut:") && l.includes("disk full")), { timeout: 15000 }).toBe(true);
    expect(await win.page.locator(".ai-sel-toast").count()).toBe(0);

    app!.handle("ask_ai_stream", app!.streamReply("ALPHA"));
    await selectText(win, "alpha");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    await expect.poll(() => win.console.some((l) => l.startsWith("Failed to save edited note:")), { timeout: 15000 }).toBe(true);
    // What was typed stays in the editor for the next save.
    expect((await win.page.evaluate(() => document.querySelector(".md-body")!.textContent))!.replace(/\u00a0/g, " ")).toBe("ALPHA more");
    expect(stored("a")).toBe("<p>alpha</p>");
  });

  it("Ctrl+S with no note selected only keeps the browser's save dialog away", async () => {
    app = await startApp({ seed: { settings: KEY, notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] } });
    const win = await app.open("notebook", { hash: "notebook" });
    await win.page.getByText("Select a note to view").waitFor();
    await win.page.evaluate(() => {
      const seen: boolean[] = [];
      (window as unknown as { __saveKeys: boolean[] }).__saveKeys = seen;
      window.addEventListener("keydown", (e) => {
        if (e.key.toLowerCase() === "s" && (e.ctrlKey || e.metaKey)) seen.push(e.defaultPrevented);
      });
    });
    await win.page.keyboard.press("Control+s");
    await win.page.getByPlaceholder("Search notes...").focus();
    await win.page.keyboard.press("Control+s");
    await settle(win, 300);
    expect(await win.page.evaluate(() => (window as unknown as { __saveKeys: boolean[] }).__saveKeys)).toEqual([true, true]);
    expect(updates()).toEqual([]);
    expect(await win.page.locator(".ai-sel-toast").count()).toBe(0);
    // The shortcut typed nothing into the field.
    expect(await win.page.getByPlaceholder("Search notes...").inputValue()).toBe("");
  });
});

describe("saves while the user types", () => {
  // The clock stands still unless a step moves it: a save that falls due
  // while typing can only have waited for the typing, and one made with the
  // clock still standing was made at once.
  async function openClocked(): Promise<Win> {
    app = await startApp({
      seed: { settings: KEY, notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }, { id: "b", title: "B", text: "<p>beta</p>" }] },
      clock: true,
    });
    const win = await app.open("notebook", { hash: "notebook" });
    await win.page.waitForSelector(".nb");
    await app.emit("navigate", "select-note:a");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "alpha");
    const pageNow = await win.page.evaluate(() => Date.now());
    await win.page.clock.pauseAt(pageNow + 60_000);
    return win;
  }

  // Typing, leaving the editor (a save falls due) and typing on.
  async function typeLeaveType(win: Win, before: string, after: string) {
    await caretAtEnd(win);
    await win.page.keyboard.type(before);
    await win.page.evaluate(() => {
      const ed = document.querySelector(".md-body") as HTMLElement;
      ed.blur();
      ed.focus();
    });
    await win.page.keyboard.type(after);
  }

  it("a save that falls due while the user types waits for a pause, then stores the last keystroke", async () => {
    const win = await openClocked();
    await typeLeaveType(win, " one", " two");
    await win.page.clock.runFor(100);
    await win.page.keyboard.type(" three");
    await win.page.clock.runFor(1000);
    await expect.poll(() => updates().length, { timeout: 15000 }).toBeGreaterThan(0);
    expect(updates()).toEqual([{ id: "a", title: "A", text: "<p>alpha one two three</p>" }]);
  }, CLOCKED_TEST_MS);

  it.each([
    ["the note is switched", (win: Win) => app!.emit("navigate", "select-note:b").then(() => win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "beta"))],
    ["the window is closed (hidden)", (win: Win) => win.dispatch("zelu://close-requested", null)],
    ["the window loses the focus", (win: Win) => win.page.evaluate(() => window.dispatchEvent(new FocusEvent("blur")))],
  ])("a save that is due is made at once when %s, with the last keystroke, under its note", async (_n, leave) => {
    const win = await openClocked();
    await typeLeaveType(win, " one", " two");
    await leave(win);
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>alpha one two</p>");
    expect(updates().every((u) => u.id === "a" && u.title === "A")).toBe(true);
    expect(stored("b")).toBe("<p>beta</p>");
  }, CLOCKED_TEST_MS);

  it("a save of note A answered after the switch to B touches nothing of B", async () => {
    const win = await openNote(
      { notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }, { id: "b", title: "B", text: "<p>beta</p>" }] },
      "a",
    );
    let answer: () => void = () => {};
    const builtin = app!.builtin("update_note_content");
    app!.handle("update_note_content", async (args, label) => {
      if (args.id === "a") await new Promise<void>((r) => (answer = r));
      return builtin(args, label);
    });
    await caretAtEnd(win);
    await win.page.keyboard.type(" typed");
    await app!.emit("navigate", "select-note:b");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "beta");
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(1);
    await caretAtEnd(win);
    await win.page.keyboard.type(" more");
    answer();
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>alpha typed</p>");
    await app!.emit("reload-notes");
    await blurEditor(win);
    await expect.poll(() => stored("b"), { timeout: 15000 }).toBe("<p>beta more</p>");
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.textContent)).toBe("beta more");
    expect(updates().map((u) => [u.id, u.title, u.text])).toEqual([
      ["a", "A", "<p>alpha typed</p>"],
      ["b", "B", "<p>beta more</p>"],
    ]);
  });
});

describe("images", () => {
  it("a pasted image becomes a wrapper and is saved", async () => {
    const win = await openNote({ notes: [{ id: "a", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], "p.png", { type: "image/png" }));
      document.querySelector(".md-body")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    }, PIXEL_PNG_B64);
    await win.page.waitForFunction(() => document.querySelectorAll(".md-body .note-image-wrapper").length === 1);
    await settle(win);
    expect(stored("a")).toMatch(/^<p>alpha<span class="note-image-wrapper"[^>]*><img src="data:image\/png;base64,/);
  });

  it("pasted HTML is cleaned and its images wrapped", async () => {
    const win = await openNote({ notes: [{ id: "a", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.evaluate((src) => {
      const dt = new DataTransfer();
      dt.setData("text/html", `<b>bold</b><img src="${src}" onerror="window.__pwned=1"><script>window.__pwned=2</script>`);
      document.querySelector(".md-body")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    }, PIXEL);
    await win.page.waitForFunction(() => document.querySelectorAll(".md-body .note-image-wrapper").length === 1);
    // The save follows the wrapping 10 ms later: wait for it, however slow the machine.
    await expect.poll(() => stored("a"), { timeout: 15000 }).toMatch(/note-image-wrapper/);
    const text = stored("a")!;
    expect(text).toContain("<b>bold</b>");
    expect(text).not.toMatch(/onerror|script/);
    expect(await win.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? null)).toBeNull();
  });

  it("files dropped from another application: images only, counted as inserted, once", async () => {
    const win = await openNote(
      { notes: [{ id: "a", text: "<p>alpha</p>" }], files: { "/tmp/one.png": PIXEL, "/tmp/two.JPG": PIXEL } },
      "a",
    );
    const at = { x: 10, y: 10 };
    await win.dispatch("zelu://drag-drop", { type: "enter", paths: ["/tmp/one.png"], position: at });
    await win.page.waitForSelector(".note-drop-highlight");
    await win.dispatch("zelu://drag-drop", {
      type: "drop",
      paths: ["/tmp/one.png", "/tmp/notes.txt", "/tmp/two.JPG", "/tmp/missing.gif"],
      position: at,
    });
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ 2 image(s) dropped");
    expect(await win.page.$(".note-drop-highlight")).toBeNull();
    await settle(win);
    expect((stored("a")!.match(/<img/g) ?? []).length).toBe(2);
    expect(app!.callsOf("read_image_as_base64").map((c) => c.args.path)).toEqual(["/tmp/one.png", "/tmp/two.JPG", "/tmp/missing.gif"]);
  });

  it("Backspace next to an image selects it first, then deletes it", async () => {
    const text = `<p>x<span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}"></span>y</p>`;
    const win = await openNote({ notes: [{ id: "a", text }] }, "a");
    await win.page.evaluate(() => {
      const ed = document.querySelector(".md-body") as HTMLElement;
      ed.focus();
      const p = ed.querySelector("p")!;
      const last = p.lastChild!;
      const r = document.createRange();
      r.setStart(last, 0);
      r.collapse(true);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    });
    await win.page.keyboard.press("Backspace");
    expect(await win.page.$$eval(".md-body .note-image-wrapper.is-selected", (l) => l.length)).toBe(1);
    await win.page.keyboard.press("Backspace");
    await settle(win);
    expect(await win.page.$$eval(".md-body .note-image-wrapper", (l) => l.length)).toBe(0);
    expect(stored("a")).toBe("<p>xy</p>");
  });
});

describe("resizing", () => {
  async function drag(win: Win, selector: string, dx: number) {
    const box = (await win.page.locator(selector).first().boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await win.page.mouse.move(x, y);
    await win.page.mouse.down();
    await win.page.mouse.move(x + dx / 2, y, { steps: 3 });
    await win.page.mouse.move(x + dx, y, { steps: 3 });
    await win.page.mouse.up();
  }

  it("a column resize stores at once under its note, stops at 30 px and does not reload the editor", async () => {
    const table = "<table><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody><tr><td>a</td><td>1</td></tr></tbody></table>";
    const win = await openNote({ notes: [{ id: "a", title: "A", text: table }, { id: "b", title: "B", text: "<p>beta</p>" }] }, "a");
    // Marks the live table: a reload of the editor would replace it.
    await win.page.evaluate(() => ((document.querySelector(".md-body table") as unknown as { __live: boolean }).__live = true));
    await drag(win, ".md-body th:first-child .table-resize-handle", -2000);
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(1);
    const saved = updates()[0];
    expect(saved.id).toBe("a");
    expect(saved.title).toBe("A");
    const widths = [...saved.text.matchAll(/<th style="([^"]*)"/g)].map((m) => m[1]);
    expect(widths).toHaveLength(2);
    expect(widths[0]).toContain("width: 30px");
    expect(widths[1]).toMatch(/width: \d+(\.\d+)?px/);
    expect(saved.text).not.toContain("table-resize-handle");
    expect(stored("b")).toBe("<p>beta</p>");
    await settle(win, 500);
    expect(await win.page.evaluate(() => (document.querySelector(".md-body table") as unknown as { __live?: boolean }).__live)).toBe(true);
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.getAttribute("contenteditable"))).toBe("true");
  });

  it("an image moved less than 8 px stays; moved below the last block it is stored there; at the window edge it leaves as a file", async () => {
    const text = `<p>first</p><p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 100px;"></span></p><p>last</p>`;
    const win = await openNote({ notes: [{ id: "a", title: "A", text }] }, "a");
    const box = (await win.page.locator(".md-body .note-image-wrapper").boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await win.page.mouse.move(x, y);
    await win.page.mouse.down();
    await win.page.mouse.move(x + 7, y + 7, { steps: 2 });
    await win.page.mouse.up();
    await settle(win, 300);
    expect(updates()).toEqual([]);
    expect(await win.page.locator(".md-body .note-image-wrapper.is-dragging").count()).toBe(0);

    const last = (await win.page.locator(".md-body p", { hasText: "last" }).boundingBox())!;
    await win.page.mouse.move(x, y);
    await win.page.mouse.down();
    await win.page.mouse.move(x + 20, y + 20, { steps: 3 });
    await win.page.mouse.move(x + 20, last.y + last.height + 40, { steps: 5 });
    expect(await win.page.locator(".drag-drop-indicator").count()).toBe(1);
    await win.page.mouse.up();
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(1);
    const saved = updates()[0].text;
    expect(saved.indexOf("last")).toBeLessThan(saved.indexOf("note-image-wrapper"));
    expect(saved).not.toMatch(/drag-drop-indicator|is-dragging|just-dropped/);

    const moved = (await win.page.locator(".md-body .note-image-wrapper").boundingBox())!;
    await win.page.mouse.move(moved.x + moved.width / 2, moved.y + moved.height / 2);
    await win.page.mouse.down();
    await win.page.mouse.move(moved.x + moved.width / 2 - 20, moved.y + 10, { steps: 3 });
    await win.page.mouse.move(5, moved.y + 10, { steps: 5 });
    await expect.poll(() => app!.calls.filter((c) => c.name === "drag.start-drag").length, { timeout: 15000 }).toBe(1);
    await win.page.mouse.up();
    expect(app!.callsOf("save_temp_image").map((c) => String(c.args.dataUri).slice(0, 22))).toEqual([
      PIXEL.slice(0, 22),
      "data:image/png;base64,",
    ]);
    expect(await win.page.locator(".md-body .note-image-wrapper").count()).toBe(1);
    expect(await win.page.locator(".note-image-wrapper.is-dragging, .drag-drop-indicator").count()).toBe(0);
  });

  it("an image resized past its width stops at 50 px and is saved", async () => {
    const text = `<p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 400px;"></span></p>`;
    const win = await openNote({ notes: [{ id: "a", title: "A", text }] }, "a");
    await win.page.hover(".md-body .note-image-wrapper");
    await drag(win, ".md-body .note-image-handle.left", 1000);
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(1);
    expect(updates()[0].id).toBe("a");
    expect(updates()[0].text).toMatch(/<img[^>]*width: 50px/);
  });
});

async function selectText(win: Win, words: string) {
  await win.page.evaluate((w) => {
    const ed = document.querySelector(".md-body") as HTMLElement;
    const walker = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = (n as Text).data.indexOf(w);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + w.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      break;
    }
    document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }, words);
  await win.page.waitForSelector(".ai-sel-input");
}

describe("AI edits", () => {
  it("a rewrite replaces the selection and is stored under its note with its current title", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>one two three</p>" }] }, "a");
    app!.handle("ask_ai_stream", app!.streamReply("TWO", { chunks: 2 }));
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
    const last = updates().at(-1)!;
    expect(last.id).toBe("a");
    expect(last.title).toBe("A");
    expect(last.text).toMatch(/^<p>one(?: |&nbsp;)(?:<span>)?TWO(?:<\/span>)?(?: |&nbsp;)three<\/p>$/);
    const ask = app!.callsOf("ask_ai_stream")[0].args;
    expect(ask.question).toBe("## Selected text to edit:\ntwo\n\n## Instruction:\nmake it upper case");
    expect(ask.history).toBeNull();
  });

  it("an edit whose note was left stores nothing anywhere; an error restores the note", async () => {
    const win = await openNote(
      { notes: [{ id: "a", title: "A", text: "<p>one two three</p>" }, { id: "b", title: "B", text: "<p>beta</p>" }] },
      "a",
    );
    app!.handle("ask_ai_stream", app!.streamReply("TWO", { chunks: 3, delayMs: 150 }));
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    await app!.emit("navigate", "select-note:b");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "beta");
    await settle(win, 1500);
    expect(stored("a")).toBe("<p>one two three</p>");
    expect(stored("b")).toBe("<p>beta</p>");
    expect(await win.page.$(".ai-sel-toast")).toBeNull();

    app!.handle("ask_ai_stream", app!.streamError("model unavailable", "par"));
    await app!.emit("navigate", "select-note:a");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "one two three");
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✗ Edit failed: model unavailable");
    expect(await win.page.$(".ai-sel-toast-undo")).toBeNull();
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.textContent)).toBe("one two three");
  });

  it("leaving the editor stores nothing while an edit runs, and a dismissed question's late end cannot end that edit", async () => {
    const gates: Array<() => void> = [];
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>one two three</p>" }] }, "a");
    // Each request streams a first chunk, then waits for its own gate before it ends.
    app!.handle("ask_ai_stream", async (args) => {
      const id = String(args.streamId);
      const gate = new Promise<void>((r) => gates.push(r));
      const ask = String(args.question).startsWith("The user has selected");
      await app!.emit("ai-stream-start", { stream_id: id });
      await app!.emit("ai-stream-chunk", { stream_id: id, text: ask ? "It is" : "TW" });
      await gate;
      await app!.emit("ai-stream-end", { stream_id: id, full_text: ask ? "It is a number." : "TWO" });
      return null;
    });
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "what is this?");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-answer");
    await win.page.click(".ai-sel-answer button:has-text('Dismiss')");

    await selectText(win, "three");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    // The erase has changed the editor; the edit is running.
    await win.page.waitForFunction(() => !document.querySelector(".md-body")!.textContent!.includes("three"));
    gates[0]();
    await settle(win, 300);
    await win.page.evaluate(() => (document.querySelector(".md-body") as HTMLElement).focus());
    await blurEditor(win);
    await settle(win, 300);
    expect(updates()).toEqual([]);

    gates[1]();
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
    expect(updates()).toHaveLength(1);
    expect(updates()[0].text).toMatch(/^<p>one two(?: |&nbsp;)(?:<span[^>]*>)?TWO(?:<\/span>)?<\/p>$/);
  });

  it("a question is answered in the panel and changes nothing", async () => {
    const win = await openNote({ notes: [{ id: "a", text: "<p>one two three</p>" }] }, "a");
    app!.handle("ask_ai_stream", app!.streamReply("It is a **number**.", { chunks: 3 }));
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "what is this?");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-answer strong");
    expect(await win.page.textContent(".ai-sel-answer")).toContain("It is a number.");
    await win.page.click(".ai-sel-answer button:has-text('Dismiss')");
    expect(await win.page.$(".ai-sel-answer")).toBeNull();
    expect(updates()).toEqual([]);
  });
});

describe("title suggestion", () => {
  // The button shows while the pointer is over the title.
  async function suggestTitle(win: Win) {
    await win.page.hover(".nd-title");
    await win.page.getByRole("button", { name: "Suggest Title" }).click();
  }

  it("asks with the editor's plain text, types the cleaned title and stores it under its note", async () => {
    const text = `<p>Cells divide by mitosis.</p><p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}"></span></p>`;
    const win = await openNote({ notes: [{ id: "a", title: "Old", text }, { id: "b", title: "B", text: "<p>beta</p>" }] }, "a");
    app!.handle("ask_ai_stream", app!.streamReply('"Cell Division."', { chunks: 2 }));
    await suggestTitle(win);
    await expect.poll(() => win.page.locator(".nd-title").textContent(), { timeout: 15000 }).toBe("Cell Division");
    await expect.poll(() => app!.store.notes.find((n) => n.id === "a")?.title, { timeout: 15000 }).toBe("Cell Division");
    const question = String(app!.callsOf("ask_ai_stream")[0].args.question);
    expect(question).toContain("Cells divide by mitosis.");
    expect(question).not.toContain("base64");
    expect(question).not.toContain("<");
    expect(updates().every((u) => u.id === "a")).toBe(true);
    expect(app!.store.notes.find((n) => n.id === "b")?.title).toBe("B");
    expect(await win.page.getByRole("button", { name: "Suggest Title" }).isEnabled()).toBe(true);
  });

  it("a title that arrives after the note was left is typed and stored nowhere", async () => {
    const win = await openNote(
      { notes: [{ id: "a", title: "Old", text: "<p>Cells divide by mitosis.</p>" }, { id: "b", title: "B", text: "<p>beta</p>" }] },
      "a",
    );
    app!.handle("ask_ai_stream", app!.streamReply("Cell Division", { chunks: 3, delayMs: 400 }));
    await suggestTitle(win);
    await app!.emit("navigate", "select-note:b");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "beta");
    await settle(win, 2500);
    expect(await win.page.locator(".nd-title").textContent()).toBe("B");
    expect(app!.store.notes.map((n) => n.title)).toEqual(["Old", "B"]);
  });
});

describe("insert menu", () => {
  it("opens on the note-assistant shortcut at the end and adds a separator", async () => {
    const win = await openNote({ notes: [{ id: "a", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.press("Control+Enter");
    await win.page.waitForSelector(".ai-insert-menu");
    expect(await win.page.evaluate(() => (window as unknown as { isNotebookInsertActive?: boolean }).isNotebookInsertActive)).toBe(true);
    await win.page.click(".ai-insert-menu button:has-text('Add separator')");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Separator added");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe('<p>alpha</p><hr class="ai-insert-divider">');
  });

  it("with an image selected it opens below the image, the image attached and the quick actions hidden", async () => {
    const text = `<p>alpha</p><p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 120px;"></span></p><p>omega</p>`;
    const win = await openNote({ notes: [{ id: "a", text }] }, "a");
    await win.page.click(".md-body .note-image-wrapper");
    await win.page.waitForSelector(".md-body .note-image-wrapper.is-selected");
    await win.page.keyboard.press("Control+Enter");
    await win.page.waitForSelector(".ai-insert-menu img[alt='Captured 1']");
    expect(await win.page.$(".ai-insert-menu button:has-text('Add separator')")).toBeNull();
    const image = (await win.page.locator(".md-body .note-image-wrapper").boundingBox())!;
    const menu = (await win.page.locator(".ai-insert-menu").boundingBox())!;
    expect(menu.y).toBeGreaterThanOrEqual(image.y + image.height);
  });

  it("a stream error during an insertion restores the note exactly and offers no Undo", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p><p>omega</p>" }] }, "a");
    const before = await win.page.evaluate(() => document.querySelector(".md-body")!.innerHTML);
    app!.handle("ask_ai_stream", app!.streamError("quota exceeded", "Some partial words"));
    await caretAtEnd(win);
    await win.page.keyboard.press("Control+Enter");
    await win.page.fill(".ai-insert-input", "write a sentence about Greek letters");
    await win.page.press(".ai-insert-input", "Enter");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✗ Insert failed: quota exceeded");
    expect(await win.page.$(".ai-sel-toast-undo")).toBeNull();
    expect(await win.page.evaluate(() => document.querySelector(".md-body")!.innerHTML)).toBe(before);
    await settle(win, 300);
    expect(updates()).toEqual([]);
  });

  it("a capture lands among the menu's images and hides the quick actions", async () => {
    const win = await openNote({ notes: [{ id: "a", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.press("Control+Enter");
    await win.page.waitForSelector(".ai-insert-menu");
    await app!.emit("screenshot-captured", { imageB64: PIXEL_PNG_B64, width: 10, height: 10 });
    await win.page.waitForSelector(".ai-insert-menu img[alt='Captured 1']");
    expect(await win.page.$(".ai-insert-menu button:has-text('Add separator')")).toBeNull();
    expect(await win.page.evaluate(() => document.activeElement?.className)).toBe("ai-insert-input");
  });

  it("a title insertion of plain words becomes an h3, stored under its note", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    app!.handle("ask_ai_stream", app!.streamReply("Greek Letters", { chunks: 2 }));
    await caretAtEnd(win);
    await win.page.keyboard.press("Control+Enter");
    await win.page.click(".ai-insert-menu button:has-text('Add a title')");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Content inserted");
    expect(stored("a")).toBe("<p>alpha</p><h3>Greek Letters</h3>");
    const ask = app!.callsOf("ask_ai_stream")[0].args as { question: string };
    expect(ask.question).toBe("Note Title: A\n\nGenerate a title heading for this content:\n\nalpha");
  });
});

// An `ask_ai_stream` answer that streams `first`, then holds until `open()`:
// it then ends with `full`, or fails with `error`.
function heldStream(first: string, end: { full: string } | { error: string }) {
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  const handler = async (args: Record<string, unknown>) => {
    const id = String(args.streamId);
    await app!.emit("ai-stream-start", { stream_id: id });
    await app!.emit("ai-stream-chunk", { stream_id: id, text: first });
    await gate;
    if ("error" in end) {
      await app!.emit("ai-stream-error", { stream_id: id, error: end.error });
      throw end.error;
    }
    await app!.emit("ai-stream-end", { stream_id: id, full_text: end.full });
    return null;
  };
  return { handler, open };
}

// Whether each widget container that `selector` finds holds its drawing.
const drawn = (win: Win, selector: string) =>
  win.page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => el.childElementCount > 0), selector);

const editorText = (win: Win) =>
  win.page.evaluate(() => document.querySelector(".md-body")!.textContent!.replace(/\u00a0/g, " "));

// What the save flow does from the popup: read the note, write it back with
// a paragraph added at the end; the native side then tells every window.
async function appendFromPopup(id: string, words: string) {
  const n = app!.store.notes.find((x) => x.id === id)!;
  n.text = `${n.text}<p><br></p><p>${words}</p>`;
  await app!.emit("reload-notes");
}

async function startEdit(win: Win, words: string) {
  await selectText(win, words);
  await win.page.fill(".ai-sel-input", "make it upper case");
  await win.page.press(".ai-sel-input", "Enter");
  // The erase has begun: the edit is running.
  await win.page.waitForSelector(".md-body .ai-edit-erasing, .md-body #ai-edit-marker");
}

describe("another window changes the open note", () => {
  it("an append while the user types keeps the typing and the appended text, in the editor and the store", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.type(" TYPED BY USER");
    await appendFromPopup("a", "From the popup");
    await win.page.waitForFunction(() => document.querySelector(".md-body")!.textContent!.includes("From the popup"));
    expect(await editorText(win)).toBe("alpha TYPED BY USERFrom the popup");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>alpha TYPED BY USER</p><p>From the popup</p>");
    // The editor was not reloaded: typing goes on where the caret was.
    await win.page.keyboard.type("!");
    expect(await editorText(win)).toBe("alpha TYPED BY USER!From the popup");
  });

  it("an append while an AI edit streams waits for the edit; the typing, the edit and the append are all kept", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>one two three</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.type(" TYPED");
    const stream = heldStream("TW", { full: "TWO" });
    app!.handle("ask_ai_stream", stream.handler);
    await startEdit(win, "two");
    await appendFromPopup("a", "From the popup");
    await settle(win, 300);
    // The running edit is untouched.
    expect(await win.page.locator(".md-body .ai-edit-erasing, .md-body #ai-edit-marker").count()).toBe(1);
    stream.open();
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
    await win.page.waitForFunction(() => document.querySelector(".md-body")!.textContent!.includes("From the popup"));
    expect(await editorText(win)).toBe("one TWO three TYPEDFrom the popup");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toMatch(/^<p>one(?: |&nbsp;)(?:<span>)?TWO(?:<\/span>)?(?: |&nbsp;)three TYPED<\/p><p>From the popup<\/p>$/);
    expect(updates().every((u) => !/ai-edit|ai-sel/.test(u.text))).toBe(true);
  });

  it("another change while the user types keeps the typing and says so; Undo takes the other version", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    await caretAtEnd(win);
    await win.page.keyboard.type(" TYPED");
    app!.store.notes[0].text = "<p>rewritten elsewhere</p>";
    await app!.emit("reload-notes");
    await win.page.waitForSelector(".ai-sel-toast-undo");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("another window");
    expect(await editorText(win)).toBe("alpha TYPED");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>alpha TYPED</p>");
    await win.page.click(".ai-sel-toast-undo");
    await win.page.waitForFunction(() => document.querySelector(".md-body")!.textContent === "rewritten elsewhere");
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>rewritten elsewhere</p>");
  });

  it("a change without typing reloads the editor, formulas rendered, and stores nothing", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>alpha</p>" }] }, "a");
    app!.store.notes[0].text = "<p>now $x^2$</p>";
    app!.store.notes[0].title = "Renamed";
    await app!.emit("reload-notes");
    await win.page.waitForSelector(".md-body .note-math-inline .katex");
    await expect.poll(() => win.page.locator(".nd-title").textContent(), { timeout: 15000 }).toBe("Renamed");
    await settle(win, 300);
    expect(updates()).toEqual([]);
  });
});

describe("saves while an AI edit runs wait for its end", () => {
  const text =
    `<p>one two three</p><p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 200px;"></span></p>` +
    "<table><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody><tr><td>a</td><td>1</td></tr></tbody></table><p>last</p>";
  async function dragBy(win: Win, selector: string, dx: number, dy: number) {
    const box = (await win.page.locator(selector).first().boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await win.page.mouse.move(x, y);
    await win.page.mouse.down();
    await win.page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
    await win.page.mouse.move(x + dx, y + dy, { steps: 3 });
    await win.page.mouse.up();
  }
  const actions: Array<[string, (win: Win) => Promise<void>]> = [
    ["Ctrl+S", (win) => win.page.keyboard.press("Control+s")],
    ["a column resize", (win) => dragBy(win, ".md-body th:first-child .table-resize-handle", 60, 0)],
    ["an image resize", async (win) => {
      await win.page.hover(".md-body .note-image-wrapper");
      await dragBy(win, ".md-body .note-image-handle.right", 60, 0);
    }],
    ["an image move", (win) => dragBy(win, ".md-body .note-image-wrapper", 20, 400)],
  ];
  it.each(actions)("%s during a rewrite that fails stores nothing half-erased", async (_n, act) => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text }] }, "a");
    const stream = heldStream("TW", { error: "model unavailable" });
    app!.handle("ask_ai_stream", stream.handler);
    await startEdit(win, "two");
    await act(win);
    await settle(win, 300);
    expect(updates()).toEqual([]);
    stream.open();
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✗ Edit failed: model unavailable");
    await settle(win, 300);
    expect(stored("a")).toContain("<p>one two three</p>");
    expect(updates().every((u) => !/ai-edit|ai-sel/.test(u.text) && u.text.includes("one two three"))).toBe(true);
  });
});

describe("after an AI request", () => {
  it("a failed rewrite brings the formulas and plots back alive", async () => {
    const text = '<p>one two three $x^2$</p><pre><code class="language-plot">fn: x</code></pre>';
    const win = await openNote({ notes: [{ id: "a", title: "A", text }] }, "a");
    await win.page.waitForSelector(".md-body .note-math-inline .katex");
    app!.handle("ask_ai_stream", app!.streamError("model unavailable", "TW"));
    await selectText(win, "two");
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-toast");
    // The restored plot is a live one: its zoom still redraws it.
    await win.page.waitForSelector(".md-body .note-math-inline .katex");
    const labels = () => win.page.locator(".md-body .function-plot-labels").first().textContent();
    const before = await labels();
    await win.page.locator(".md-body .function-plot button[title='Zoom In']").click({ timeout: 5000 });
    await expect.poll(labels, { timeout: 15000 }).not.toBe(before);
    expect(await editorText(win)).toContain("one two three");
  });

  it.each([
    ["an empty answer", ""],
    ["only quotes", '""'],
  ])("a title suggestion of %s keeps the title", async (_n, answer) => {
    const win = await openNote({ notes: [{ id: "a", title: "Old", text: "<p>Cells divide by mitosis.</p>" }] }, "a");
    app!.handle("ask_ai_stream", app!.streamReply(answer));
    await win.page.hover(".nd-title");
    await win.page.getByRole("button", { name: "Suggest Title" }).click();
    await expect.poll(() => win.page.getByRole("button", { name: "Suggest Title" }).isEnabled(), { timeout: 15000 }).toBe(true);
    await settle(win, 600);
    expect(await win.page.locator(".nd-title").textContent()).toBe("Old");
    expect(app!.store.notes[0].title).toBe("Old");
    expect(updates()).toEqual([]);
  });
});

describe("dragging a selection within the note", () => {
  it("moves it: the words leave their place and arrive at the drop point, once", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>one two three</p><p>four five</p>" }] }, "a");
    // A drop lands on what has been painted: until the note's first frame,
    // its paragraphs' places are not known to a hit test (they still count
    // as off screen), and the drop point would be found at the paragraph's
    // start.
    await win.page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
    await win.page.evaluate(() => {
      const ed = document.querySelector(".md-body") as HTMLElement;
      const first = ed.querySelector("p")!.firstChild as Text;
      const r = document.createRange();
      r.setStart(first, 4);
      r.setEnd(first, 8);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      const target = ed.querySelectorAll("p")[1].firstChild as Text;
      const at = document.createRange();
      at.setStart(target, 5);
      at.setEnd(target, 5);
      const box = at.getBoundingClientRect();
      const data = new DataTransfer();
      data.setData("text/html", "two ");
      data.setData("text/plain", "two ");
      first.parentElement!.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: data }));
      ed.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.left, clientY: box.top + box.height / 2 }));
      ed.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data, clientX: box.left, clientY: box.top + box.height / 2 }));
      first.parentElement!.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: data }));
    });
    await expect.poll(() => stored("a"), { timeout: 15000 }).toBe("<p>one three</p><p>four two five</p>");
    expect(await editorText(win)).toBe("one threefour two five");
  });
});

// The selection toolbar's instruction box for the selection made, with the
// page's clock held: a key in the editor holds idle drawing back while the
// clock runs on to the toolbar.
async function openRewriteBox(win: Win) {
  await win.page.keyboard.press("Shift");
  await win.page.evaluate(() => document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true })));
  await win.page.clock.runFor(50);
  await win.page.waitForSelector(".ai-sel-input");
}

// The note opens with the page's idle moments held (the clock paused), so
// only what is on screen or scrolled near is drawn.
async function openHeld(text: string): Promise<Win> {
  app = await startApp({ seed: { settings: KEY, notes: [{ id: "n1", title: "Long", text }] }, clock: true });
  const win = await app.open("notebook", { hash: "notebook" });
  await win.page.waitForSelector(".nb");
  const pageNow = await win.page.evaluate(() => Date.now());
  await win.page.clock.pauseAt(pageNow + 60_000);
  await app.emit("navigate", "select-note:n1");
  await win.page.waitForSelector(".md-body .note-math-inline .katex");
  return win;
}

describe("formulas and plots off screen", () => {
  // A long note: a formula in every paragraph, widgets far below the first screen.
  const words = "words ".repeat(60);
  const para = (i: number) => `<p>Line ${i} with $a_{${i}}$ ${words}</p>`;
  const tall = (tail: string) => Array.from({ length: 120 }, (_, i) => para(i)).join("") + tail;
  const PLOT = '<pre><code class="language-plot">fn: cos(x)\nxmin: -3\nxmax: 3</code></pre>';
  const IMAGE = `<p><span class="note-image-wrapper" contenteditable="false"><img src="${PIXEL}" style="width: 180px;"></span></p>`;
  const TABLE = '<table><thead><tr><th style="width: 90px;">k</th></tr></thead><tbody><tr><td>$b$</td></tr></tbody></table>';
  const CLOCKED_MS = 120000;


  // Ctrl+S stores the note as it is: the serialised editor.
  async function storedNow(win: Win): Promise<string> {
    const n = updates().length;
    await win.page.keyboard.press("Control+s");
    await expect.poll(() => updates().length, { timeout: 15000 }).toBe(n + 1);
    return updates()[n].text;
  }

  const cases: Array<[string, string, string, string[]]> = [
    ["formulas", tall("<p>$$\\int_0^1 x\\,dx$$</p>"), ".md-body .note-math-block", ["$a_{119}$", "$$\\int_0^1 x\\,dx$$"]],
    ["a plot", tall(PLOT), ".md-body .note-plot-wrapper", ["fn: cos(x)\nxmin: -3\nxmax: 3", "$a_{0}$"]],
    [
      "formulas, a plot, an image and a table",
      tall(PLOT + IMAGE + TABLE + "<p>end $c^2$ and $$d$$</p>"),
      ".md-body .note-plot-wrapper",
      ["fn: cos(x)", "width: 180px", "width: 90px", "<td>$b$</td>", "end $c^2$ and $$d$$"],
    ],
  ];
  it.each(cases)("%s: drawn once scrolled near, and stored the same drawn or not", async (_n, text, far, parts) => {
    const win = await openHeld(text);
    expect(await drawn(win, far)).toEqual([false]);
    expect((await drawn(win, ".md-body .note-math-inline")).filter((d) => !d).length).toBeGreaterThan(50);
    const before = await storedNow(win);
    for (const p of parts) expect(before).toContain(p);
    expect(before).not.toMatch(/katex|note-plot-wrapper|note-math/);

    await win.page.evaluate((s) => document.querySelector(s)!.scrollIntoView({ block: "center" }), far);
    await expect.poll(() => drawn(win, far), { timeout: 15000 }).toEqual([true]);
    expect(await storedNow(win)).toBe(before);

    // The idle moments draw the rest; the stored note stays the same.
    await win.page.clock.resume();
    await expect.poll(async () => (await drawn(win, ".md-body .note-math-inline, .md-body .note-math-block")).every(Boolean), { timeout: 30000 }).toBe(true);
    expect(await storedNow(win)).toBe(before);
  }, CLOCKED_MS);

  it("once the note is scrolled, what lies just below the view is drawn before it comes into it", async () => {
    const win = await openHeld(tall(""));
    // After scrolling the view by `by`: formula `index` (or else the first one
    // over 300 px below the view), how far below the view it lies, and
    // whether it is drawn.
    const below = (by: number, index = -1) =>
      win.page.evaluate(
        ([by, index]) => {
          let scroller = document.querySelector(".md-body")!.parentElement!;
          while (!["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement!;
          scroller.scrollTop += by;
          const bottom = scroller.getBoundingClientRect().bottom;
          const spans = [...document.querySelectorAll(".md-body .note-math-inline")];
          const i = index >= 0 ? index : spans.findIndex((s) => s.getBoundingClientRect().top > bottom + 300);
          return { i, top: spans[i].getBoundingClientRect().top - bottom, drawn: spans[i].childElementCount > 0 };
        },
        [by, index],
      );
    const at = await below(0);
    expect(at.top).toBeLessThan(1000);
    // Right after the load only the view counts.
    expect(at.drawn).toBe(false);
    await below(40, at.i);
    await expect.poll(async () => (await below(0, at.i)).drawn, { timeout: 15000 }).toBe(true);
    expect((await below(0, at.i)).top).toBeGreaterThan(200);
  }, CLOCKED_MS);

  it.each([
    ["after", "<p>Line 117 with $a_{117}$ typed words w"],
    ["before", "<p>Line 117 with typed $a_{117}$ words w"],
  ])("typing %s a formula not drawn yet lands there", async (side, expected) => {
    const win = await openHeld(tall(""));
    const undrawnAt = await win.page.evaluate((after) => {
      const spans = document.querySelectorAll<HTMLElement>(".md-body .note-math-inline");
      const span = spans[117];
      const ed = document.querySelector(".md-body") as HTMLElement;
      ed.focus({ preventScroll: true });
      const r = document.createRange();
      if (after) r.setStartAfter(span);
      else r.setStartBefore(span);
      r.collapse(true);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      return span.childElementCount;
    }, side === "after");
    expect(undrawnAt).toBe(0);
    await win.page.keyboard.type(side === "after" ? " typed" : "typed ");
    const text = (await storedNow(win)).replace(/&nbsp;/g, " ");
    expect(text.match(/<p>Line 117 [^<]*/)?.[0].slice(0, 40)).toBe(expected);
    expect(text.match(/\$a_\{\d+\}\$/g)).toHaveLength(120);
  }, CLOCKED_MS);

  it("a selection draws the formulas it takes in; select-all and the insert menu draw them all", async () => {
    const win = await openHeld(tall(""));
    await win.page.evaluate(() => {
      const p = document.querySelectorAll(".md-body p")[110];
      const r = document.createRange();
      r.selectNodeContents(p);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    });
    const inline = ".md-body .note-math-inline";
    await expect.poll(async () => (await drawn(win, inline))[110], { timeout: 15000 }).toBe(true);
    expect((await drawn(win, inline)).slice(100, 110)).toEqual(Array(10).fill(false));

    await caretAtEnd(win);
    await win.page.evaluate(() => {
      const r = document.createRange();
      r.setStart(document.querySelector(".md-body p")!.firstChild!, 0);
      r.collapse(true);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    });
    await win.page.keyboard.press("Control+Enter");
    await win.page.waitForSelector(".ai-insert-menu");
    expect((await drawn(win, inline)).every(Boolean)).toBe(true);
  }, CLOCKED_MS);

  // A tall block scrolled far off screen is skipped by layout at the height
  // it was last laid out with; the text in view stays where it is.
  describe("a tall block skipped again keeps its height", () => {
    const text = `<p>Top $t$ ${"words ".repeat(400)}</p>${tall("")}`;
    const topHeight = (win: Win) => win.page.evaluate(() => (document.querySelector(".md-body > p") as HTMLElement).getBoundingClientRect().height);
    async function skippedHeight(win: Win): Promise<number> {
      await expect
        .poll(() => win.page.evaluate(() => (document.querySelector(".md-body > p .note-math-inline") as HTMLElement).checkVisibility({ contentVisibilityAuto: true })), { timeout: 15000 })
        .toBe(false);
      return topHeight(win);
    }
    async function scrollToEnd(win: Win) {
      await win.page.evaluate(() => {
        let s = document.querySelector(".md-body")!.parentElement;
        while (s && !["auto", "scroll"].includes(getComputedStyle(s).overflowY)) s = s.parentElement;
        s!.scrollTop = s!.scrollHeight;
      });
    }

    it("once the caret has left it", async () => {
      const win = await openHeld(text);
      const height = await topHeight(win);
      expect(height).toBeGreaterThan(300);
      await win.page.evaluate(() => {
        const ed = document.querySelector(".md-body") as HTMLElement;
        ed.focus({ preventScroll: true });
        const r = document.createRange();
        r.setStart(ed.querySelector("p")!.lastChild!, 3);
        r.collapse(true);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(r);
      });
      await scrollToEnd(win);
      await win.page.evaluate(() => {
        const ps = document.querySelectorAll(".md-body > p");
        const r = document.createRange();
        r.setStart(ps[ps.length - 1].firstChild!, 2);
        r.collapse(true);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(r);
      });
      expect(await skippedHeight(win)).toBeCloseTo(height, 0);
    }, CLOCKED_MS);

    it("after an AI rewrite elsewhere in the note", async () => {
      const win = await openHeld(text);
      const height = await topHeight(win);
      app!.handle("ask_ai_stream", app!.streamReply("NEW", { chunks: 2 }));
      await scrollToEnd(win);
      expect(await skippedHeight(win)).toBeCloseTo(height, 0);
      await win.page.evaluate(() => {
        const ed = document.querySelector(".md-body") as HTMLElement;
        ed.focus({ preventScroll: true });
        const ps = ed.querySelectorAll(":scope > p");
        const t = ps[ps.length - 1].firstChild as Text;
        const r = document.createRange();
        r.setStart(t, 0);
        r.setEnd(t, 4);
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(r);
      });
      await openRewriteBox(win);
      await win.page.fill(".ai-sel-input", "make it upper case");
      await win.page.press(".ai-sel-input", "Enter");
      await win.page.clock.resume();
      await win.page.waitForSelector(".ai-sel-toast", { timeout: 30000 });
      expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
      expect(await skippedHeight(win)).toBeCloseTo(height, 0);
    }, CLOCKED_MS);
  });

  it("select-all draws every formula", async () => {
    const win = await openHeld(tall(""));
    await caretAtEnd(win);
    await win.page.keyboard.press("Control+a");
    await expect.poll(async () => (await drawn(win, ".md-body .note-math-inline")).every(Boolean), { timeout: 15000 }).toBe(true);
  }, CLOCKED_MS);
});

describe("a rewrite next to a formula or plot not drawn yet", () => {
  const words = "words ".repeat(60);
  const tall = Array.from({ length: 120 }, (_, i) => `<p>Line ${i} with $a_{${i}}$ ${words}</p>`).join("");
  const CLOCKED_MS = 120000;

  // The selection runs from "item" in the first entry to "second" in the
  // next: the erase takes all of the second entry's text and leaves its
  // widget, which lies far below the screen and is not drawn.
  it.each([
    ["a formula", "<li>second $x^2$</li>", ".md-body li .note-math-inline", /<li>\s*\$x\^2\$<\/li>/],
    ["a plot", '<li>second<pre><code class="language-plot">fn: x^2</code></pre></li>', ".md-body li .note-plot-wrapper", /<li>\s*<pre><code class="language-plot">fn: x\^2<\/code><\/pre><\/li>/],
  ])("keeps the list entry holding %s", async (_n, entry, widget, kept) => {
    const text = `${tall}<ul><li>first item</li>${entry}</ul>`;
    // The page's clock is held: nothing off screen is drawn in idle moments.
    const win = await openHeld(text);
    app!.handle("ask_ai_stream", app!.streamReply("NEW", { chunks: 2 }));

    await win.page.evaluate(() => {
      const ed = document.querySelector(".md-body") as HTMLElement;
      ed.focus({ preventScroll: true });
      const [first, second] = Array.from(ed.querySelectorAll("li")).map((li) => li.firstChild as Text);
      const r = document.createRange();
      r.setStart(first, first.data.indexOf("item"));
      r.setEnd(second, "second".length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    });
    await openRewriteBox(win);
    expect(await drawn(win, widget)).toEqual([false]);
    await win.page.fill(".ai-sel-input", "make it upper case");
    await win.page.press(".ai-sel-input", "Enter");

    await win.page.clock.resume();
    await win.page.waitForSelector(".ai-sel-toast", { timeout: 30000 });
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
    const last = updates().at(-1)!;
    expect(last.id).toBe("n1");
    expect(last.text.replace(/&nbsp;/g, " ")).toMatch(/<ul><li>first (?:<span>)?NEW(?:<\/span>)?<\/li>/);
    expect(last.text).toMatch(kept);
  }, CLOCKED_MS);
});

describe("a selection across formulas", () => {
  it("is copied and asked about with each formula's source", async () => {
    const win = await openNote({ notes: [{ id: "a", title: "A", text: "<p>Area $x^2$ grows</p><p>Next $$\\frac{a}{b}$$ end</p>" }] }, "a");
    await win.page.waitForSelector(".md-body .note-math-block .katex");
    await win.page.evaluate(() => {
      const w = window as unknown as { __copied: Array<[string, string]> };
      w.__copied = [];
      window.addEventListener("copy", (e) => w.__copied.push([e.clipboardData?.getData("text/plain") ?? "", e.clipboardData?.getData("text/html") ?? ""]));
      const ps = document.querySelectorAll(".md-body p");
      const last = ps[1].lastChild as Text;
      const r = document.createRange();
      r.setStart(ps[0].firstChild!, 0);
      r.setEnd(last, last.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    await win.page.waitForSelector(".ai-sel-input");
    await win.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await win.page.keyboard.press("Control+c");
    const copied = await win.page.evaluate(() => (window as unknown as { __copied: Array<[string, string]> }).__copied);
    const text = "Area $x^2$ grows\n\nNext\n$$\\frac{a}{b}$$\nend";
    expect(copied.map(([t]) => t)).toEqual([text]);
    expect(copied[0][1]).toContain("Area $x^2$ grows");
    expect(copied[0][1]).toContain("$$\\frac{a}{b}$$");
    expect(copied[0][1]).not.toMatch(/katex|<math/);

    app!.handle("ask_ai_stream", app!.streamReply("A fraction.", { chunks: 1 }));
    await win.page.fill(".ai-sel-input", "what is this?");
    await win.page.press(".ai-sel-input", "Enter");
    await win.page.waitForSelector(".ai-sel-answer");
    expect(app!.callsOf("ask_ai_stream").map((c) => c.args.question)).toEqual([
      `The user has selected this text from their notes:\n\n"${text}"\n\nTheir question: what is this?`,
    ]);
  });
});

describe("the selection toolbar on a busy page", () => {
  // The note opens with the page's clock paused: the selection is read when
  // the test moves the clock on.
  async function openClocked(): Promise<Win> {
    app = await startApp({ seed: { settings: KEY, notes: [{ id: "a", title: "A", text: "<p>one two three</p>" }] }, clock: true });
    const win = await app.open("notebook", { hash: "notebook" });
    await win.page.waitForSelector(".nb");
    await app.emit("navigate", "select-note:a");
    await win.page.waitForFunction(() => document.querySelector(".md-body")?.textContent === "one two three");
    await pauseClockNow(win.page);
    return win;
  }

  // A loaded machine draws the toolbar well before its box takes the focus:
  // the box's focus waits here until `release`.
  async function holdBoxFocus(win: Win): Promise<{ release: () => Promise<void> }> {
    await win.page.evaluate(() => {
      const w = window as unknown as { __heldFocus: Array<() => void>; __focus: typeof HTMLTextAreaElement.prototype.focus };
      w.__heldFocus = [];
      w.__focus = HTMLTextAreaElement.prototype.focus;
      HTMLTextAreaElement.prototype.focus = function (this: HTMLTextAreaElement, options?: FocusOptions) {
        w.__heldFocus.push(() => w.__focus.call(this, options));
      };
    });
    return {
      release: () =>
        win.page.evaluate(() => {
          const w = window as unknown as { __heldFocus: Array<() => void>; __focus: typeof HTMLTextAreaElement.prototype.focus };
          HTMLTextAreaElement.prototype.focus = w.__focus;
          for (const f of w.__heldFocus.splice(0)) f();
        }),
    };
  }

  const marks = (win: Win) => win.page.evaluate(() => [...document.querySelectorAll(".md-body mark.ai-sel-highlight")].map((m) => m.textContent));

  it("the release of a Shift key typed before, seen after the toolbar opened and before its box had the focus, leaves the toolbar, its highlight and the edit", async () => {
    const win = await openClocked();
    const focus = await holdBoxFocus(win);
    await win.page.evaluate(() => {
      const t = document.querySelector(".md-body p")!.firstChild as Text;
      const r = document.createRange();
      r.setStart(t, 4);
      r.setEnd(t, 7);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    await win.page.clock.runFor(20);
    await win.page.waitForSelector(".ai-sel-input");
    expect(await marks(win)).toEqual(["two"]);
    // WebKitGTK reports the release of the Shift key itself with Shift held:
    // the selection is read again.
    await win.page.evaluate(() =>
      document.querySelector(".md-body")!.dispatchEvent(new KeyboardEvent("keyup", { key: "Shift", shiftKey: true, bubbles: true })),
    );
    await win.page.clock.runFor(20);
    expect(await marks(win)).toEqual(["two"]);
    await app!.settle();
    expect(await win.page.locator(".ai-sel-input").count()).toBe(1);

    await focus.release();
    await win.page.clock.resume();
    expect(await win.page.evaluate(() => document.activeElement?.classList.contains("ai-sel-input"))).toBe(true);
    app!.handle("ask_ai_stream", app!.streamReply("TWO", { chunks: 2 }));
    await win.page.keyboard.type("make it upper case");
    await win.page.keyboard.press("Enter");
    await win.page.waitForSelector(".ai-sel-toast");
    expect(await win.page.textContent(".ai-sel-toast")).toContain("✓ Text updated");
    expect(updates().at(-1)!.text).toMatch(/^<p>one(?: |&nbsp;)(?:<span>)?TWO(?:<\/span>)?(?: |&nbsp;)three<\/p>$/);
  }, 120000);
});
