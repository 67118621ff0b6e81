// The notebook window (library, note list, cards, dialogs, detail frame)
// against the recording stand-in.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, PIXEL_PNG_B64, startApp, startBrowser, waitUntil, type App, type Seed, type Win } from "./harness";

// A test whose app has a clock of its own starts a browser of its own.
const CLOCKED_TEST_MS = 180_000;

let app: App | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});
// The shared browser starts before the first test, outside its time.
beforeAll(startBrowser);
afterAll(closeBrowser);

const HOUR = 3600_000;
const now = Date.now();
const LONG_BODY = `<p>${"A long stored body that goes well past the listed cut. ".repeat(20)}</p><p>END-OF-BODY</p>`;

const SEED: Seed = {
  notes: [
    { id: "plan", title: "Plan", text: LONG_BODY, subject: "Work", tags: '["a"]', format: "html", created_at: now - 1 * HOUR },
    { id: "cells", title: "Cells", text: "<p>Mitochondria</p>", subject: "Biology", created_at: now - 2 * HOUR, related_notes: JSON.stringify([{ id: "atoms", reason: "Both are small" }]) },
    { id: "atoms", title: "Atoms", text: "<p>Electrons</p>", subject: "Physics", starred: true, created_at: now - 3 * HOUR },
    { id: "loose", title: null, text: "<p>no title here</p>", created_at: now - 4 * HOUR, related_notes: '["cells"]' },
  ],
  sessions: [{ id: "s1", title: "Chat about cells", created_at: now - HOUR, updated_at: now - HOUR }],
};

// The machine is shared: allow slow answers, never assert on time.
const until = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15000, interval: 50 });

const listening = (win: Win, event: string) => win.calls().some((c) => c.name === "event.listen" && c.args.event === event);

async function openNotebook(seed: Seed = SEED, before?: (a: App) => void, options: { clock?: boolean } = {}): Promise<Win> {
  app = await startApp({ seed, clock: options.clock });
  before?.(app);
  const win = await app.open("notebook");
  // Events sent before the views have subscribed are lost.
  await waitUntil(() => ["navigate", "reload-notes", "reload-chats"].every((e) => listening(win, e)), "listeners");
  await win.page.locator(".nl-card").first().waitFor();
  return win;
}

const card = (win: Win, id: string) => win.page.locator(`.nl-card[data-note-id="${id}"]`);
const cardIds = (win: Win) => win.page.locator(".nl-card").evaluateAll((els) => els.map((e) => e.getAttribute("data-note-id")));
const title = (win: Win) => win.page.locator(".nd-title");
const sidebarItem = (win: Win, label: string) => win.page.locator(".nb-it", { has: win.page.locator(".nb-it-label", { hasText: new RegExp(`^${label}$`) }) });
const calls = (name: string) => app!.callsOf(name);

async function select(win: Win, id: string, expectedTitle: string) {
  await card(win, id).click();
  await until(() => title(win).textContent()).toBe(expectedTitle);
}

async function cardMenu(win: Win, id: string, item: string) {
  await card(win, id).hover();
  await card(win, id).locator(".nc-more-btn").click();
  await win.page.locator(".nc-menu .nc-mi", { hasText: item }).click();
}

describe("routes", () => {
  it("select-note: reloads the notes first, then selects, from the settings tab too", async () => {
    const win = await openNotebook();
    await app!.emit("navigate", "preferences");
    await win.page.locator(".nl").waitFor({ state: "detached" });
    app!.store.notes.push({ ...app!.store.notes[0], id: "fresh", title: "Fresh from popup", created_at: Date.now() });
    const before = app!.calls.length;
    await app!.emit("navigate", "select-note:fresh");
    await until(() => title(win).textContent()).toBe("Fresh from popup");
    const after = app!.calls.slice(before).map((c) => c.name);
    expect(after.indexOf("get_notes")).toBeGreaterThanOrEqual(0);
    expect(after.indexOf("get_notes")).toBeLessThan(after.indexOf("get_note"));
    expect(await card(win, "fresh").getAttribute("class")).toContain("on");
  });

  it("a route sent while the notebook's view is still loading selects its note once the view is there", async () => {
    app = await startApp({ seed: SEED });
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let asked!: () => void;
    const viewAsked = new Promise<void>((r) => (asked = r));
    const win = await app.open("notebook", {
      // The view's code arrives only when the test lets it.
      setUp: (page) =>
        page.route(/\/assets\/NotebookWindow-[^/]*\.js$/, async (route) => {
          asked();
          await held;
          await route.continue();
        }),
    });
    await viewAsked;
    await app.emit("navigate", "select-note:cells");
    release();
    await until(() => title(win).textContent()).toBe("Cells");
    expect(await card(win, "cells").getAttribute("class")).toContain("on");
  });

  // get_notes reads the store when it is called and answers when the test
  // lets it: a load begun before a write comes back without the note.
  function holdNoteLoads(a: App) {
    const waiting: Array<() => void> = [];
    const list = a.builtin("get_notes");
    a.handle("get_notes", async (args, label) => {
      const snapshot = await list(args, label);
      await new Promise<void>((r) => waiting.push(r));
      return snapshot;
    });
    const answerAll = () => waiting.splice(0).forEach((r) => r());
    return {
      next: () => waitUntil(() => waiting.length > 0, "a notes load"),
      // Answers the held loads as they are asked until `done`, then until
      // none is asked any more: each answer is taken in and drawn (two frames
      // of the page) before the next look.
      async answerUntil(win: Win, done: () => Promise<boolean>, label: string) {
        await waitUntil(async () => {
          answerAll();
          return done();
        }, label);
        for (;;) {
          await win.page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
          if (waiting.length === 0) return;
          answerAll();
        }
      },
    };
  }
  const fetched = (id: string) => calls("get_note").filter((c) => c.args.id === id).length;

  it.each([
    {
      name: "a note stored after a load began is selected once a later load lists it",
      act: async (win: Win, loads: ReturnType<typeof holdNoteLoads>) => {
        await app!.emit("reload-notes");
        await loads.next();
        app!.store.notes.push({ ...app!.store.notes[0], id: "fresh", title: "Fresh from popup", created_at: Date.now() });
        await app!.emit("navigate", "select-note:fresh");
      },
      shown: "Fresh from popup",
      shownId: "fresh",
      never: [] as string[],
    },
    {
      name: "a newer route takes the place of an older one still waiting",
      act: async (win: Win, loads: ReturnType<typeof holdNoteLoads>) => {
        await app!.emit("navigate", "select-note:cells");
        await loads.next();
        await app!.emit("navigate", "select-note:atoms");
      },
      shown: "Atoms",
      shownId: "atoms",
      never: ["cells"],
    },
    {
      name: "a card chosen while a route waits stays chosen",
      act: async (win: Win, loads: ReturnType<typeof holdNoteLoads>) => {
        await app!.emit("navigate", "select-note:cells");
        await loads.next();
        await card(win, "atoms").click();
        await until(() => title(win).textContent()).toBe("Atoms");
      },
      shown: "Atoms",
      shownId: "atoms",
      never: ["cells"],
    },
  ])("route first, list later: $name", async ({ act, shown, shownId, never }) => {
    const win = await openNotebook();
    const loads = holdNoteLoads(app!);
    await act(win, loads);
    await loads.answerUntil(win, async () => (await title(win).count()) > 0 && (await title(win).textContent()) === shown, `the detail shows ${shown}`);
    expect(await title(win).textContent()).toBe(shown);
    expect(await win.page.locator(".nl-card.on").getAttribute("data-note-id")).toBe(shownId);
    for (const id of never) expect(fetched(id)).toBe(0);
  });

  it("a route to a note that is gone is let go once a load begun after it lacks the note: the selection stays, nothing is logged", async () => {
    const win = await openNotebook();
    await select(win, "plan", "Plan");
    await app!.emit("navigate", "preferences");
    await win.page.locator(".nl").waitFor({ state: "detached" });
    await app!.emit("navigate", "select-note:gone");
    // The route settles on the notebook tab, with the earlier note.
    await win.page.locator(".nl").waitFor();
    await until(() => title(win).textContent()).toBe("Plan");
    expect(await card(win, "plan").getAttribute("class")).toContain("on");
    expect(fetched("gone")).toBe(0);
    // (The typeface service is out of reach in these tests.)
    expect(win.console.filter((line) => /fail|error/i.test(line) && !line.startsWith("Failed to load resource"))).toEqual([]);
    expect(win.errors).toEqual([]);
  });

  it("history returns to the notebook tab and keeps chats mode; the popup's routes change nothing", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "All Chats").click();
    await win.page.getByText("Conversations").waitFor();
    await app!.emit("navigate", "idle");
    await app!.emit("navigate", "quick-ask");
    await app!.emit("navigate", "history");
    expect(await win.page.getByText("Conversations").count()).toBe(1);
    await app!.emit("navigate", "preferences");
    await win.page.locator(".nl").waitFor({ state: "detached" });
    await app!.emit("navigate", "history");
    // The notebook view starts again at All Notes.
    await until(() => sidebarItem(win, "All Notes").getAttribute("class")).toContain("on");
  });

  it("the close request hides the window and never destroys it", async () => {
    const win = await openNotebook();
    await waitUntil(() => listening(win, "zelu://close-requested"), "close listener");
    await win.dispatch("zelu://close-requested", null);
    await waitUntil(() => app!.store.visible.notebook === false, "hidden");
    expect(calls("window.destroy")).toHaveLength(0);
  });
});

describe("the window's panel", () => {
  it("is in place from the first frame the window shows its view, and moves in when the tab changes", async () => {
    app = await startApp({ seed: SEED });
    const win = await app.open("notebook", {
      // How each panel looks when it enters the document, before any frame.
      setUp: (page) =>
        page.addInitScript(() => {
          const seen: Array<{ opacity: string; filter: string }> = [];
          (window as unknown as { __panels: typeof seen }).__panels = seen;
          const known = new WeakSet<Element>();
          new MutationObserver(() => {
            for (const el of document.querySelectorAll(".notebook-panel")) {
              if (known.has(el)) continue;
              known.add(el);
              const style = getComputedStyle(el);
              seen.push({ opacity: style.opacity, filter: style.filter });
            }
          }).observe(document, { childList: true, subtree: true });
        }),
    });
    await win.page.locator(".nl-card").first().waitFor();
    const panels = () => win.page.evaluate(() => (window as unknown as { __panels: Array<{ opacity: string; filter: string }> }).__panels);
    expect(await panels()).toEqual([{ opacity: "1", filter: "none" }]);

    await app.emit("navigate", "preferences");
    await until(async () => (await panels()).length).toBe(2);
    expect(Number((await panels())[1].opacity)).toBeLessThan(1);
    const settled = () =>
      win.page.evaluate(() => {
        const style = getComputedStyle(document.querySelector(".notebook-panel")!);
        return { opacity: style.opacity, filter: style.filter };
      });
    await until(settled).toEqual({ opacity: "1", filter: "none" });
  });
});

describe("library", () => {
  it("lists by section and subject with counts, and searches within the selection", async () => {
    const win = await openNotebook();
    expect(await cardIds(win)).toEqual(["plan", "cells", "atoms", "loose"]);
    expect(await sidebarItem(win, "All Notes").locator(".nb-cnt").textContent()).toBe("4");
    expect(await sidebarItem(win, "Starred").locator(".nb-cnt").textContent()).toBe("1");
    expect(await win.page.locator(".nb-subject .nb-it-label").allTextContents()).toEqual(["Biology", "Physics", "Work"]);
    expect(await sidebarItem(win, "All Chats").locator(".nb-cnt").textContent()).toBe("1");
    await sidebarItem(win, "Starred").click();
    expect(await cardIds(win)).toEqual(["atoms"]);
    await sidebarItem(win, "All Notes").click();
    await win.page.getByPlaceholder("Search notes...").fill("CELL");
    expect(await cardIds(win)).toEqual(["cells"]);
    // A note without title is found by its HTML.
    await win.page.getByPlaceholder("Search notes...").fill("<p>no");
    expect(await cardIds(win)).toEqual(["loose"]);
    // The search stays when the library selection changes.
    await sidebarItem(win, "Biology").click();
    expect(await win.page.getByText("No notes found").count()).toBe(1);
  });

  it("lists a library too large to hand over at once, every note whole", async () => {
    // Some 600 KB of list: the answer comes in pieces, cut between the
    // characters of two, three and four bytes.
    const body = (i: number) => `<p>${"é€😀 ".repeat(120)}${i}</p>`;
    const notes = Array.from({ length: 300 }, (_, i) => ({
      id: `big-${i}`,
      title: `Ñote 😀 ${i}`,
      text: body(i),
      subject: i % 2 ? "Physik" : "Mathé",
      created_at: now - i * 1000,
    }));
    const win = await openNotebook({ notes });
    expect(await sidebarItem(win, "All Notes").locator(".nb-cnt").textContent()).toBe("300");
    expect(await win.page.locator(".nb-subject .nb-it-label").allTextContents()).toEqual(["Mathé", "Physik"]);
    await win.page.getByPlaceholder("Search notes...").fill("Ñote 😀 299");
    expect(await cardIds(win)).toEqual(["big-299"]);
    expect(await card(win, "big-299").locator(".nl-ctitle").textContent()).toBe("Ñote 😀 299");
  });

  it("shows related notes both ways and selects one on click", async () => {
    const win = await openNotebook();
    await select(win, "cells", "Cells");
    const related = win.page.locator(".nd-related-card");
    expect(await related.locator(".nd-related-title").allTextContents()).toEqual(["Atoms", "Untitled Note"]);
    expect(await related.locator(".nd-related-reason").allTextContents()).toEqual(["Both are small", "Related note"]);
    await related.first().click();
    await until(() => title(win).textContent()).toBe("Atoms");
  });

  it("renames the selected subject (trimmed) and keeps it selected", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "Biology").click();
    await sidebarItem(win, "Biology").hover();
    await sidebarItem(win, "Biology").locator(".nb-folder-btn").click();
    await win.page.locator(".nb-folder-menu .nc-mi", { hasText: "Rename" }).click();
    await win.page.getByText('Enter a new name for the subject "Biology":').waitFor();
    const field = win.page.locator(".confirm-modal input");
    await field.fill("  Life  ");
    await field.press("Enter");
    await until(() => win.page.locator(".nb-subject .nb-it-label").allTextContents()).toEqual(["Life", "Physics", "Work"]);
    expect(calls("rename_subject").map((c) => c.args)).toEqual([{ oldName: "Biology", newName: "Life" }]);
    expect(await sidebarItem(win, "Life").getAttribute("class")).toContain("on");
    expect(await cardIds(win)).toEqual(["cells"]);
  });

  it.each([
    ["Delete Subject Only (Keep Notes)", false, ["plan", "cells", "atoms", "loose"]],
    ["Delete Subject & All Notes", true, ["plan", "atoms", "loose"]],
  ])("%s returns the library to All Notes without a selection", async (button, deleteNotes, remaining) => {
    const win = await openNotebook();
    await sidebarItem(win, "Biology").click();
    await select(win, "cells", "Cells");
    await sidebarItem(win, "Biology").hover();
    await sidebarItem(win, "Biology").locator(".nb-folder-btn").click();
    await win.page.locator(".nb-folder-menu .nc-mi", { hasText: "Delete" }).click();
    await win.page.getByRole("button", { name: button }).click();
    await until(() => cardIds(win)).toEqual(remaining);
    expect(calls("delete_subject").map((c) => c.args)).toEqual([{ name: "Biology", deleteNotes }]);
    expect(await sidebarItem(win, "All Notes").getAttribute("class")).toContain("on");
    await win.page.getByText("Select a note to view").waitFor();
    expect(await win.page.locator(".nb-subject .nb-it-label").allTextContents()).toEqual(["Physics", "Work"]);
  });
});

describe("cards", () => {
  it("stars a note from its card without selecting it", async () => {
    const win = await openNotebook();
    await card(win, "plan").hover();
    await card(win, "plan").locator(".nc-star-btn").click();
    await waitUntil(() => calls("toggle_star").length === 1, "toggle_star");
    expect(calls("toggle_star")[0].args).toEqual({ id: "plan", starred: true });
    await until(() => sidebarItem(win, "Starred").locator(".nb-cnt").textContent()).toBe("2");
    expect(await win.page.getByText("Select a note to view").count()).toBe(1);
  });

  it.each([
    ["the same title", "Plan", false],
    ["an empty text", "", false],
    ["spaces", "   ", false],
    ["a new title", "  Plan B ", true],
  ])("renaming to %s", async (_name, typed, stores) => {
    const win = await openNotebook();
    await cardMenu(win, "plan", "Rename");
    const field = card(win, "plan").locator(".nl-rename-input");
    expect(await field.evaluate((el: HTMLInputElement) => [el.value, el.selectionStart, el.selectionEnd])).toEqual(["Plan", 0, 4]);
    await field.fill(typed);
    // Backspace in the field edits the field; it does not ask to delete the note.
    await field.press("Backspace");
    await field.fill(typed);
    await field.press("Enter");
    await until(() => card(win, "plan").locator(".nl-rename-input").count()).toBe(0);
    expect(await win.page.locator(".confirm-modal").count()).toBe(0);
    if (!stores) {
      await app!.settle();
      expect(calls("get_note").filter((c) => c.args.id === "plan")).toHaveLength(0);
      expect(calls("update_note_content")).toHaveLength(0);
      expect(await card(win, "plan").locator(".nl-ctitle").textContent()).toBe("Plan");
      return;
    }
    await waitUntil(() => calls("update_note_content").length === 1, "update_note_content");
    // The stored body goes back whole, not the listed 500 characters.
    expect(calls("update_note_content")[0].args).toEqual({ id: "plan", title: "Plan B", text: LONG_BODY });
    await until(() => card(win, "plan").locator(".nl-ctitle").textContent()).toBe("Plan B");
  });

  it("F2 renames the selected note and its title line follows; Escape restores", async () => {
    const win = await openNotebook();
    await select(win, "atoms", "Atoms");
    await card(win, "atoms").focus();
    await win.page.keyboard.press("F2");
    await card(win, "atoms").locator(".nl-rename-input").fill("Quarks");
    await win.page.keyboard.press("Escape");
    expect(await card(win, "atoms").locator(".nl-ctitle").textContent()).toBe("Atoms");
    await card(win, "atoms").focus();
    await win.page.keyboard.press("F2");
    await card(win, "atoms").locator(".nl-rename-input").fill("Quarks");
    await win.page.keyboard.press("Enter");
    await until(() => title(win).textContent()).toBe("Quarks");
    expect(app!.store.notes.find((n) => n.id === "atoms")?.text).toBe("<p>Electrons</p>");
  });

  it("moves a note to [Uncategorized / No Subject]: only the subject changes, and the emptied subject leaves", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "Work").click();
    await select(win, "plan", "Plan");
    await cardMenu(win, "plan", "Move to Subject...");
    await win.page.getByText("Choose a target subject folder for this note.").waitFor();
    expect(await win.page.locator(".nb-subject-option.on").textContent()).toBe("Work");
    await win.page.locator(".nb-subject-option", { hasText: "[Uncategorized / No Subject]" }).click();
    await win.page.getByRole("button", { name: "Move", exact: true }).click();
    await waitUntil(() => calls("update_note_metadata").length === 1, "update_note_metadata");
    expect(calls("update_note_metadata")[0].args).toEqual({ id: "plan", title: "Plan", subject: null, tags: '["a"]', format: "html" });
    await until(() => win.page.locator(".nb-subject .nb-it-label").allTextContents()).toEqual(["Biology", "Physics"]);
    expect(await win.page.locator(".nd-subject").count()).toBe(0);
  });

  it("copies a note to a new subject and selects the copy, shown without a card in the current list", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "Biology").click();
    await cardMenu(win, "cells", "Copy to Subject...");
    await win.page.getByPlaceholder("Type new or select above...").fill(" Revision ");
    await win.page.getByRole("button", { name: "Copy", exact: true }).click();
    await waitUntil(() => calls("duplicate_note_to_subject").length === 1, "duplicate");
    expect(calls("duplicate_note_to_subject")[0].args).toEqual({ id: "cells", targetSubject: "Revision" });
    await until(() => title(win).textContent()).toBe("Cells Copy");
    expect(await win.page.locator(".nd-subject").textContent()).toBe("#REVISION");
    expect(await cardIds(win)).toEqual(["cells"]);
  });

  it("duplicates a note into its own subject, listed first and selected", async () => {
    const win = await openNotebook();
    await cardMenu(win, "loose", "Duplicate");
    await until(() => title(win).textContent()).toBe("Untitled Note Copy");
    expect(calls("duplicate_note_to_subject")[0].args).toEqual({ id: "loose", targetSubject: null });
    await until(async () => (await cardIds(win)).length).toBe(5);
    const first = win.page.locator(".nl-card").first();
    expect(await first.locator(".nl-ctitle").textContent()).toBe("Untitled Note Copy");
    expect(await first.getAttribute("class")).toContain("on");
  });

  it("deleting another note keeps the selection; deleting the selected one clears the detail", async () => {
    const win = await openNotebook();
    await select(win, "cells", "Cells");
    await card(win, "atoms").focus();
    await win.page.keyboard.press("Backspace");
    await win.page.getByText("Are you sure you want to delete this note? This action cannot be undone.").waitFor();
    await win.page.getByRole("button", { name: "Delete", exact: true }).click();
    await until(() => cardIds(win)).toEqual(["plan", "cells", "loose"]);
    expect(await title(win).textContent()).toBe("Cells");
    await cardMenu(win, "cells", "Delete");
    await win.page.getByRole("button", { name: "Delete", exact: true }).click();
    await win.page.getByText("Select a note to view").waitFor();
    expect(calls("delete_note").map((c) => c.args.id)).toEqual(["atoms", "cells"]);
  });

  it("New Note twice gives two untitled notes, each selected when created", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "Biology").click();
    for (let i = 1; i <= 2; i++) {
      await win.page.getByRole("button", { name: "New Note" }).click();
      await waitUntil(() => calls("save_note").length === i, "save_note");
      await until(() => win.page.locator(".nd-time").count()).toBe(1);
    }
    expect(calls("save_note")[0].args.note).toEqual({
      id: "",
      type: "text",
      screenshot: null,
      text: "<p><br></p>",
      question: null,
      subject: null,
      source_app: "Zelu",
      created_at: 0,
      starred: false,
      title: "Untitled Note",
      tags: "[]",
      format: "html",
      answer: null,
      related_notes: "[]",
    });
    const created = app!.store.notes.filter((n) => n.source_app === "Zelu");
    expect(created.map((n) => n.title)).toEqual(["Untitled Note", "Untitled Note"]);
    expect(created[0].id).not.toBe(created[1].id);
    await until(() => title(win).textContent()).toBe("Untitled Note");
    // Shown in the detail without a card under Biology.
    expect(await cardIds(win)).toEqual(["cells"]);
  });
});

describe("chats list", () => {
  it("creates, renames and deletes sessions", async () => {
    const win = await openNotebook();
    await sidebarItem(win, "All Chats").click();
    await win.page.getByRole("button", { name: "New Chat" }).click();
    await until(() => win.page.locator(".nl-card.on .nl-ctitle").textContent()).toBe("New Chat");
    expect(calls("create_chat_session")[0].args).toEqual({ title: "New Chat" });
    const s1 = win.page.locator('.nl-card[data-session-id="s1"]');
    await s1.focus();
    await win.page.keyboard.press("F2");
    await s1.locator(".nl-rename-input").fill("Cell biology");
    await s1.locator(".nl-rename-input").press("Enter");
    await until(() => s1.locator(".nl-ctitle").textContent()).toBe("Cell biology");
    expect(calls("update_session_title")[0].args).toEqual({ sessionId: "s1", title: "Cell biology" });
    await s1.hover();
    await s1.locator(".nc-more-btn").click();
    await win.page.locator(".nc-menu .nc-mi", { hasText: "Delete" }).click();
    await win.page.getByText("Are you sure you want to delete this session? This action cannot be undone.").waitFor();
    await win.page.getByRole("button", { name: "Delete", exact: true }).click();
    await until(() => s1.count()).toBe(0);
    expect(calls("delete_chat_session")[0].args).toEqual({ sessionId: "s1" });
    expect(await win.page.locator(".nl-date").allTextContents()).toEqual(["Today"]);
  });
});

describe("sound behaviour", () => {
  it("a burst of reload-notes costs one get_notes and one get_note", async () => {
    const win = await openNotebook();
    await select(win, "cells", "Cells");
    // The loads of the start are over.
    await app!.settle();
    const notesBefore = calls("get_notes").length;
    const noteBefore = calls("get_note").length;
    app!.store.notes[1].title = "Cells (changed)";
    await win.page.evaluate(() => {
      const z = (window as unknown as { __ZELU__: { dispatchEvent(n: string, p: string): void } }).__ZELU__;
      for (let i = 0; i < 25; i++) z.dispatchEvent("reload-notes", "null");
    });
    await until(() => title(win).textContent()).toBe("Cells (changed)");
    await waitUntil(() => calls("get_notes").length > notesBefore, "the list reloaded");
    await app!.settle();
    expect(calls("get_notes").length - notesBefore).toBe(1);
    expect(calls("get_note").length - noteBefore).toBe(1);
  });

  it("a late get_note answer for a note no longer selected is dropped", async () => {
    let release: () => void = () => {};
    const win = await openNotebook(SEED, (a) => {
      a.handle("get_note", async (args) => {
        if (args.id === "plan") await new Promise<void>((r) => (release = r));
        return a.store.notes.find((n) => n.id === args.id) ?? null;
      });
    });
    await card(win, "plan").click();
    await select(win, "atoms", "Atoms");
    release();
    await app!.settle();
    expect(await title(win).textContent()).toBe("Atoms");
    expect(await card(win, "atoms").getAttribute("class")).toContain("on");
  });

  it("the selected note deleted elsewhere closes the detail", async () => {
    const win = await openNotebook();
    await select(win, "atoms", "Atoms");
    app!.store.notes = app!.store.notes.filter((n) => n.id !== "atoms");
    await app!.emit("reload-notes");
    await win.page.getByText("Select a note to view").waitFor();
    expect(await win.page.locator(".nd-title").count()).toBe(0);
    expect(calls("update_note_content")).toHaveLength(0);
  });

  it("an Undo offered for one note never writes into the note selected later", async () => {
    const png = `data:image/png;base64,${PIXEL_PNG_B64}`;
    const win = await openNotebook({ ...SEED, files: { "/home/u/pic.png": png } }, undefined, { clock: true });
    await select(win, "cells", "Cells");
    await win.page.locator(".md-body[contenteditable]").waitFor();
    // The editor takes drops once the shell has accepted its subscription, a
    // while after it shows; a drop sent before then is lost. A drag entering
    // it lights it up once it listens.
    const drag = { paths: ["/home/u/pic.png"], position: { x: 0, y: 0 } };
    const highlight = win.page.locator(".note-drop-highlight");
    await waitUntil(async () => {
      await win.dispatch("zelu://drag-drop", { type: "enter", ...drag });
      return (await highlight.count()) > 0;
    }, "the editor lit up by an entering drag");
    // From here the page's timers run only when the test moves its clock: the
    // toast's 5 s cannot run out between the steps, however slow the machine.
    // The page's clock runs on until the call arrives, so the pause is set
    // well ahead of the page's own time.
    const pageNow = await win.page.evaluate(() => Date.now());
    await win.page.clock.pauseAt(pageNow + 60_000);
    await win.dispatch("zelu://drag-drop", { type: "drop", ...drag });
    await win.page.getByText("✓ 1 image(s) dropped").waitFor();
    // The editor stores the drop a few milliseconds later.
    await win.page.clock.runFor(100);
    await waitUntil(() => (app!.store.notes.find((n) => n.id === "cells")?.text ?? "").includes("<img"), "image stored");
    await select(win, "atoms", "Atoms");
    // The toast stays, but it offers no Undo for another note.
    await win.page.getByText("✓ 1 image(s) dropped").waitFor();
    expect(await win.page.locator(".ai-sel-toast-undo").count()).toBe(0);
    await select(win, "cells", "Cells");
    // Back on its own note, within the toast's time, Undo restores that note.
    await win.page.locator(".ai-sel-toast-undo").click();
    await win.page.clock.resume();
    await waitUntil(() => !(app!.store.notes.find((n) => n.id === "cells")?.text ?? "<img").includes("<img"), "undo stored");
    const writes = calls("update_note_content").map((c) => c.args.id);
    expect(writes.every((id) => id === "cells")).toBe(true);
    expect(app!.store.notes.find((n) => n.id === "atoms")?.text).toBe("<p>Electrons</p>");
  }, CLOCKED_TEST_MS);

  it("a note holding hostile HTML is listed without anything running or loading", async () => {
    const hostile =
      '<img src="https://evil.example/pixel.png" onerror="window.__ran=1"><script>window.__ran=2</script>' +
      '<iframe src="https://evil.example/frame"></iframe><svg onload="window.__ran=3"></svg>' +
      '<style>@import url(https://evil.example/s.css);</style><p>Visible &amp; plain</p>';
    const note = { id: "bad", type: "text", screenshot: null, text: hostile, question: null, subject: null, source_app: null, created_at: now, starred: false, title: null, tags: null, format: null, answer: null, related_notes: null };
    app = await startApp();
    // The note is listed only once the page is being watched.
    let listed = false;
    app.handle("get_notes", () => (listed ? [note] : []));
    app.handle("get_note", () => null);
    const requests: string[] = [];
    const win = await app.open("notebook");
    await waitUntil(() => listening(win, "reload-notes"), "listeners");
    win.page.on("request", (r) => requests.push(r.url()));
    // Violations raised by the live page itself (not by an inert document).
    await win.page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __liveViolations: string[] }).__liveViolations = seen;
      document.addEventListener("securitypolicyviolation", (e) => {
        if (e.target instanceof Node && e.target.ownerDocument === document) seen.push(`${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    listed = true;
    await app!.emit("reload-notes");
    const preview = win.page.locator('.nl-card[data-note-id="bad"] .nl-preview');
    await until(() => preview.textContent()).toContain("Visible & plain");
    expect(await win.page.locator(".nl-list img, .nl-list iframe, .nl-list script, .nl-list svg:not(.nl-list button svg)").count()).toBe(0);
    expect(await win.page.evaluate(() => (window as unknown as { __ran?: number }).__ran)).toBeUndefined();
    expect(await win.page.evaluate(() => (window as unknown as { __liveViolations: string[] }).__liveViolations)).toEqual([]);
    expect(requests.filter((u) => u.includes("evil.example"))).toEqual([]);
  });
});

describe("a long list", () => {
  // One note a day at noon for 400 days, newest first.
  const DAYS = 400;
  const today = new Date(now);
  const noon = (i: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - i, 12).getTime();
  const longSeed = (): Seed => ({ notes: Array.from({ length: DAYS }, (_, i) => ({ id: `d${i}`, title: `Day ${i}`, text: `<p>Body ${i}</p>`, created_at: noon(i) })) });
  const list = (win: Win) => win.page.locator(".nl-list");
  const inView = (win: Win, id: string) =>
    card(win, id).evaluate((el) => {
      const box = el.closest(".nl-list")!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    });

  it("scrolled to its end, shows the oldest notes, each under the label of its day", async () => {
    const win = await openNotebook(longSeed());
    await list(win).evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await card(win, `d${DAYS - 1}`).waitFor();
    const created = Object.fromEntries(Array.from({ length: DAYS }, (_, i) => [`d${i}`, noon(i)]));
    // The rows drawn there, in order: a label, then the card of that day.
    const rows = await win.page.locator(".nl-row").evaluateAll((els, created) => {
      const day = new Intl.DateTimeFormat(undefined, { month: "long", day: "numeric" });
      return els.map((e) => {
        const id = e.querySelector(".nl-card")?.getAttribute("data-note-id");
        return id ? { card: id, day: day.format(created[id]) } : { label: e.querySelector(".nl-date")?.textContent };
      });
    }, created);
    expect(rows.length).toBeGreaterThan(4);
    const last = rows.length - 1;
    expect(rows[last]).toMatchObject({ card: `d${DAYS - 1}` });
    for (let i = 1; i < rows.length; i++) {
      const row = rows[i];
      if ("card" in row) expect(rows[i - 1]).toEqual({ label: row.day });
    }
    expect(await inView(win, `d${DAYS - 1}`)).toBe(true);
  });

  it("a note selected by a route far down the list is scrolled into view", async () => {
    const win = await openNotebook(longSeed());
    await app!.emit("navigate", "select-note:d300");
    await until(() => title(win).textContent()).toBe("Day 300");
    await until(() => card(win, "d300").getAttribute("class")).toContain("on");
    await until(() => inView(win, "d300")).toBe(true);
  });

  it("the selected card keeps its keys while the list is scrolled far away from it", async () => {
    const win = await openNotebook(longSeed());
    await select(win, "d2", "Day 2");
    await list(win).evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await card(win, `d${DAYS - 1}`).waitFor();
    expect(await card(win, "d2").evaluate((el) => el === document.activeElement)).toBe(true);
    await win.page.keyboard.press("F2");
    const field = card(win, "d2").locator(".nl-rename-input");
    await field.fill("Day two");
    await field.press("Enter");
    await waitUntil(() => calls("update_note_content").length === 1, "update_note_content");
    expect(calls("update_note_content")[0].args).toEqual({ id: "d2", title: "Day two", text: "<p>Body 2</p>" });
  });
});

describe("Full View", () => {
  it("Enter on a card opens it; Escape closes it even from a text field, which never sees the key", async () => {
    const win = await openNotebook();
    await select(win, "plan", "Plan");
    await card(win, "plan").focus();
    await win.page.keyboard.press("Enter");
    await until(() => win.page.locator(".nb.full-view").count()).toBe(1);
    expect(await win.page.locator(".nd-fullview-btn").getAttribute("title")).toBe("Exit Full View (Esc)");
    await title(win).focus();
    await win.page.evaluate(() => {
      (window as unknown as { __keys: string[] }).__keys = [];
      document.querySelector(".nd-title")!.addEventListener("keydown", (e) => (window as unknown as { __keys: string[] }).__keys.push((e as KeyboardEvent).key));
    });
    await win.page.keyboard.press("Escape");
    await until(() => win.page.locator(".nb.full-view").count()).toBe(0);
    expect(await win.page.evaluate(() => (window as unknown as { __keys: string[] }).__keys)).toEqual([]);
    expect(await win.page.locator(".nd-fullview-btn").getAttribute("title")).toBe("Full View");
  });
});

describe("card menus", () => {
  // Two cards one under the other; the first is selected (the note) or open
  // (the session), and its menu lies over the card below it.
  const twoSessions: Seed = {
    ...SEED,
    settings: { claude_key: "sk" },
    sessions: [
      { id: "s1", title: "Chat about cells", created_at: now - HOUR, updated_at: now - HOUR },
      { id: "s2", title: "Chat about atoms", created_at: now - 2 * HOUR, updated_at: now - 2 * HOUR },
    ],
  };
  it.each([
    {
      name: "the selected note's card",
      open: async (win: Win) => {
        await select(win, "plan", "Plan");
        return card(win, "plan");
      },
      first: "Star Note",
      took: async (win: Win) => {
        await waitUntil(() => calls("toggle_star").length === 1, "toggle_star");
        expect(calls("toggle_star")[0].args).toEqual({ id: "plan", starred: true });
        expect(await title(win).textContent()).toBe("Plan");
        expect(await card(win, "plan").getAttribute("class")).toContain("on");
      },
    },
    {
      name: "the open session's card",
      open: async (win: Win) => {
        await sidebarItem(win, "All Chats").click();
        const s1 = win.page.locator('.nl-card[data-session-id="s1"]');
        await s1.click();
        await until(() => s1.getAttribute("class")).toContain("on");
        return s1;
      },
      first: "Open in Chat",
      took: async (win: Win) => {
        await waitUntil(() => app!.callsOf("event.emit").some((c) => c.args.event === "continue-chat"), "continue-chat");
        const handed = app!.callsOf("event.emit").find((c) => c.args.event === "continue-chat")!;
        expect((handed.args.payload as { session: { id: string } }).session.id).toBe("s1");
        expect(await win.page.locator('.nl-card[data-session-id="s1"]').getAttribute("class")).toContain("on");
      },
    },
  ])("$name: the menu lies over the card below it and its layer covers the window", async ({ open, first, took }) => {
    app = await startApp({ seed: twoSessions });
    const win = await app.open("notebook", { viewport: { width: 1000, height: 700 } });
    await waitUntil(() => ["navigate", "reload-notes", "reload-chats"].every((e) => listening(win, e)), "listeners");
    const own = await open(win);
    await own.hover();
    await own.locator(".nc-more-btn").click();
    const item = win.page.locator(".nc-menu .nc-mi").first();
    expect(await item.textContent()).toBe(first);
    // Where a user clicks, every item is on top: not the card under it.
    const onTop = await win.page.locator(".nc-menu .nc-mi").evaluateAll((items) =>
      items.map((el) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(".nc-mi") === el;
      }),
    );
    expect(onTop.length).toBeGreaterThan(2);
    expect(onTop.every(Boolean)).toBe(true);
    const box = (await item.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const layer = (await win.page.locator(".nc-menu-overlay").boundingBox())!;
    expect([layer.x, layer.y, layer.width, layer.height]).toEqual([0, 0, 1000, 700]);
    // A click elsewhere closes the menu and does nothing else.
    await win.page.mouse.click(980, 680);
    await until(() => win.page.locator(".nc-menu").count()).toBe(0);
    await own.hover();
    await own.locator(".nc-more-btn").click();
    await win.page.mouse.click(x, y);
    await took(win);
    expect(await win.page.locator(".nc-menu").count()).toBe(0);
  });
});

describe("keys after Full View", () => {
  it("the hidden card has no focus: Backspace, Delete and F2 do nothing to it", async () => {
    const win = await openNotebook();
    await select(win, "plan", "Plan");
    await card(win, "plan").focus();
    await win.page.keyboard.press("Enter");
    await until(() => win.page.locator(".nb.full-view").count()).toBe(1);
    expect(await win.page.evaluate(() => !!document.activeElement?.closest(".nl, .nb-side"))).toBe(false);
    for (const key of ["Backspace", "Delete", "F2"]) await win.page.keyboard.press(key);
    // Tabbing does not bring the focus back into the hidden columns either.
    await win.page.keyboard.press("Tab");
    expect(await win.page.evaluate(() => !!document.activeElement?.closest(".nl, .nb-side"))).toBe(false);
    await win.page.keyboard.press("Escape");
    await until(() => win.page.locator(".nb.full-view").count()).toBe(0);
    expect(await win.page.locator(".confirm-modal").count()).toBe(0);
    expect(await win.page.locator(".nl-rename-input").count()).toBe(0);
    expect(await card(win, "plan").locator(".nl-ctitle").textContent()).toBe("Plan");
  });
});

describe("input-method composition", () => {
  const focused = (win: Win, selector: string) => win.page.evaluate((sel) => !!document.activeElement?.matches(sel), selector);
  // The Enter that confirms a composition, as the browser sends it.
  const composingEnter = (win: Win, selector: string) =>
    win.page.locator(selector).evaluate((el) => {
      el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, isComposing: true, bubbles: true, cancelable: true }));
    });
  it.each([
    {
      name: "the title line",
      start: async (win: Win) => {
        await select(win, "plan", "Plan");
        await title(win).focus();
        return ".nd-title";
      },
    },
    {
      name: "a card's rename field",
      start: async (win: Win) => {
        await cardMenu(win, "plan", "Rename");
        return ".nl-rename-input";
      },
    },
    {
      name: "the Rename Subject field",
      start: async (win: Win) => {
        await sidebarItem(win, "Biology").hover();
        await sidebarItem(win, "Biology").locator(".nb-folder-btn").click();
        await win.page.locator(".nb-folder-menu .nc-mi", { hasText: "Rename" }).click();
        await win.page.locator(".confirm-modal input").fill("Life");
        return ".confirm-modal input";
      },
    },
  ])("Enter confirming a composition in $name commits nothing", async ({ start }) => {
    const win = await openNotebook();
    const selector = await start(win);
    await composingEnter(win, selector);
    // Still being edited, nothing stored.
    expect(await focused(win, selector)).toBe(true);
    expect(calls("update_note_content")).toHaveLength(0);
    expect(calls("rename_subject")).toHaveLength(0);
    // A plain Enter still commits.
    await win.page.keyboard.press("Enter");
    await until(() => focused(win, selector)).toBe(false);
  });
});

describe("past midnight", () => {
  // A clock the test moves: one minute before the midnight that ends
  // tomorrow, with a note and a session from an hour before.
  const t = new Date(now);
  const beforeMidnight = new Date(t.getFullYear(), t.getMonth(), t.getDate() + 2).getTime() - 60_000;
  const earlier = beforeMidnight - HOUR;
  const seed: Seed = {
    notes: [{ id: "late", title: "Late note", text: "<p>x</p>", created_at: earlier }],
    sessions: [{ id: "s1", title: "Late chat", created_at: earlier, updated_at: earlier }],
  };
  it.each([
    { name: "notes", cardSel: '.nl-card[data-note-id="late"]', chats: false },
    { name: "conversations", cardSel: '.nl-card[data-session-id="s1"]', chats: true },
  ])("the $name list moves \"Today\" to \"Yesterday\" at midnight, with nothing else changing", async ({ cardSel, chats }) => {
    const win = await openNotebook(seed, undefined, { clock: true });
    if (chats) await sidebarItem(win, "All Chats").click();
    const item = win.page.locator(cardSel);
    await item.waitFor();
    // The two forms of a card time, in the page's own locale.
    const [clockTime, shortDay] = await win.page.evaluate(
      (ms) => [new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(ms), new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }).format(ms)],
      earlier,
    );
    await win.page.clock.pauseAt(beforeMidnight);
    await until(() => win.page.locator(".nl-date").allTextContents()).toEqual(["Today"]);
    expect(await item.locator(".nl-meta").textContent()).toBe(clockTime);
    const listed = calls(chats ? "get_chat_sessions" : "get_notes").length;
    await win.page.clock.runFor(2 * 60_000);
    await until(() => win.page.locator(".nl-date").allTextContents()).toEqual(["Yesterday"]);
    expect(await item.locator(".nl-meta").textContent()).toBe(shortDay);
    // The list itself was not read again.
    expect(calls(chats ? "get_chat_sessions" : "get_notes")).toHaveLength(listed);
  }, CLOCKED_TEST_MS);
});

describe("many subjects", () => {
  it("the subjects scroll; All Chats and Settings stay in reach", async () => {
    const subjects = Array.from({ length: 40 }, (_, i) => `Subject ${String(i).padStart(2, "0")}`);
    app = await startApp({ seed: { notes: subjects.map((s, i) => ({ id: `n${i}`, title: `Note ${i}`, subject: s, created_at: now - i * HOUR })) } });
    const win = await app.open("notebook", { viewport: { width: 1000, height: 700 } });
    await win.page.locator(".nl-card").first().waitFor();
    // Each entry is the element found at its own centre, inside the window.
    const reachable = (label: string) =>
      sidebarItem(win, label).evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.bottom <= window.innerHeight && !!hit && el.contains(hit);
      });
    expect(await reachable("All Chats")).toBe(true);
    expect(await reachable("Settings")).toBe(true);
    expect(await reachable("All Notes")).toBe(true);
    await sidebarItem(win, "Subject 39").scrollIntoViewIfNeeded();
    expect(await reachable("Subject 39")).toBe(true);
    expect(await reachable("All Chats")).toBe(true);
    await sidebarItem(win, "Subject 39").click();
    expect(await cardIds(win)).toEqual(["n39"]);
    await sidebarItem(win, "Settings").click();
    await win.page.getByText("Primary Provider").waitFor();
  });
});

describe("overlapping reloads", () => {
  // Everything the page has been sent has arrived and been drawn: a call
  // through the bridge answers after every call sent before it, then React
  // gets its tasks.
  const settled = (win: Win) =>
    win.page.evaluate(async () => {
      const zelu = (window as unknown as { webkit: { messageHandlers: { zelu: { postMessage(m: unknown): Promise<unknown> } } } }).webkit.messageHandlers.zelu;
      await zelu.postMessage({ kind: "invoke", cmd: "get_subjects", args: {} });
      for (let i = 0; i < 3; i++) await new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = r;
        c.port2.postMessage(0);
      });
    });

  // The first read is held until a newer one could have answered; the newer
  // answer must be the one that stays.
  it.each([
    {
      name: "settings",
      cmd: "get_claude_key",
      event: "settings-changed",
      answer: (a: App) => a.store.settings.claude_key ?? null,
      change: (a: App) => {
        a.store.settings.claude_key = "sk-new";
      },
      shows: async (win: Win) => {
        await sidebarItem(win, "All Chats").click();
        await win.page.locator('.nl-card[data-session-id="s1"]').click();
        await win.page.locator(".nc-composer").waitFor();
        return win.page.getByPlaceholder("Ask a follow-up or say 'save this'...").count();
      },
      expected: 1,
    },
    {
      name: "sessions",
      cmd: "get_chat_sessions",
      event: "reload-chats",
      answer: (a: App) => [...a.store.sessions],
      change: (a: App) => {
        a.store.sessions.push({ id: "s2", title: "Newer chat", created_at: Date.now(), updated_at: Date.now() });
      },
      shows: (win: Win) => sidebarItem(win, "All Chats").locator(".nb-cnt").textContent(),
      expected: "2",
    },
  ])("$name: an older answer arriving last does not win", async ({ cmd, event, answer, change, shows, expected }) => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    let reads = 0;
    let answered = 0;
    app = await startApp({ seed: { ...SEED, settings: {} }, clock: true });
    app.handle(cmd, async () => {
      const first = ++reads === 1;
      const value = answer(app!);
      if (first) await held;
      answered++;
      return value;
    });
    const win = await app.open("notebook");
    await waitUntil(() => listening(win, event) && reads === 1, "the listener and the first read");
    // From here timers run only when the test moves the clock (paused well
    // ahead: the page's clock goes on until the call arrives there).
    await win.page.clock.pauseAt(Date.now() + 30_000);
    change(app);
    await app.emit(event);
    await win.page.clock.runFor(1000);
    // A read that does not wait for the held one has answered by now.
    await settled(win);
    release();
    await waitUntil(() => answered === reads && reads >= 2, "every read answered");
    await settled(win);
    await win.page.clock.resume();
    expect(await shows(win)).toBe(expected);
  }, CLOCKED_TEST_MS);
});
