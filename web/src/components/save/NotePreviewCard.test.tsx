// @vitest-environment jsdom
import { MotionGlobalConfig } from "motion/react";
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NotePreviewCard, type NotePreviewCardProps } from "./NotePreviewCard";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
MotionGlobalConfig.skipAnimations = true;

const TABLE = "| a | b |\n|---|---|\n| 1 | 2 |";

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

function render(props: Partial<NotePreviewCardProps> = {}) {
  const onEdit = vi.fn();
  const all: NotePreviewCardProps = {
    id: "m1",
    title: "Waves",
    subject: null,
    tags: ["optics"],
    content: TABLE,
    savedNoteId: null,
    onEdit,
    ...props,
  };
  act(() => root.render(createElement(NotePreviewCard, all)));
  return { onEdit, rerender: (p: Partial<NotePreviewCardProps>) => act(() => root.render(createElement(NotePreviewCard, { ...all, ...p }))) };
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector<T & HTMLElement>(sel);
const body = () => q(".note-preview-content .md-body")!;
const button = (text: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent?.includes(text))!;

// Lets the form change run without reaching the confirmation's delay.
async function settle() {
  await act(async () => {
    vi.advanceTimersByTime(20);
    await Promise.resolve();
  });
}

async function flush() {
  await act(async () => {
    vi.advanceTimersByTime(250);
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe("NotePreviewCard", () => {
  it("shows the draft as note HTML, through the sanitiser", () => {
    render({ content: "**Hi** <img src=x onerror=alert(1)>" });
    expect(body().innerHTML).toBe("<p><strong>Hi</strong> &lt;img src=x onerror=alert(1)&gt;</p>");
    expect(q(".note-preview-content")!.getAttribute("data-message-id")).toBe("m1");
    expect(q(".note-preview-tag")!.textContent).toBe("#optics");
  });

  it("a focus and blur without typing is no edit, and confirming saves the draft untouched", async () => {
    const onConfirm = vi.fn(async () => ({ ok: true as const }));
    const { onEdit } = render({ onConfirm });
    act(() => body().focus());
    act(() => body().blur());
    act(() => button("Save to Notebook").click());
    await settle();
    expect(q("[data-form=saved]")).not.toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
    await flush();
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onEdit).not.toHaveBeenCalled();
  });

  it("typed content is reported as Markdown before the confirmation", async () => {
    const order: string[] = [];
    const onConfirm = vi.fn(() => {
      order.push("confirm");
    });
    const onEdit = vi.fn((field: string, value: string) => {
      order.push(`${field}=${value}`);
    });
    render({ content: "Old", onConfirm, onEdit });
    act(() => body().focus());
    act(() => {
      body().innerHTML = "<p>New <b>text</b></p>";
      body().dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Save to Notebook").click());
    await flush();
    expect(order).toEqual(["content=New **text**", "confirm"]);
  });

  it("a confirmation still goes through when the card goes away within the delay", async () => {
    const onConfirm = vi.fn();
    render({ onConfirm });
    act(() => button("Save to Notebook").click());
    act(() => root.render(createElement("div")));
    await flush();
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it("a refused save returns the card to its editable form with the error", async () => {
    render({ onConfirm: async () => ({ ok: false as const, error: "Save failed: locked" }) });
    act(() => button("Save to Notebook").click());
    await settle();
    expect(q("[data-form=saved]")).not.toBeNull();
    await flush();
    await flush();
    expect(q("[data-form=editable]")).not.toBeNull();
    expect(q(".note-preview-error")!.textContent).toBe("Save failed: locked");
    expect(body().querySelector("table")).not.toBeNull();
  });

  it("leaving the folder chip without typing keeps the subject empty", () => {
    const { onEdit } = render();
    const chip = q(".note-preview-folder-text")!;
    expect(chip.getAttribute("data-placeholder")).toBe("No folder");
    expect(chip.textContent).toBe("");
    act(() => chip.focus());
    act(() => chip.blur());
    expect(onEdit).toHaveBeenCalledWith("subject", "");
    expect(q(".note-preview-folder")!.classList.contains("filled")).toBe(false);
    act(() => chip.focus());
    act(() => {
      chip.textContent = " Physics ";
      chip.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => chip.blur());
    expect(onEdit).toHaveBeenLastCalledWith("subject", "Physics");
    expect(q(".note-preview-folder")!.classList.contains("filled")).toBe(true);
  });

  it("a cleared title shows Untitled Note and is reported empty", async () => {
    const onConfirm = vi.fn();
    const { onEdit } = render({ onConfirm });
    const title = q(".note-preview-title")!;
    act(() => title.focus());
    act(() => {
      title.textContent = "";
    });
    act(() => title.blur());
    expect(title.textContent).toBe("Untitled Note");
    expect(onEdit).toHaveBeenCalledWith("title", "");
    onEdit.mockClear();
    act(() => button("Save to Notebook").click());
    await flush();
    expect(onEdit).toHaveBeenCalledWith("title", "");
  });

  it.each([
    ["1\n2\n3\n4\n5", true],
    ["1\n2\n3\n4", false],
  ])("content %j shows Show more: %s", (content, long) => {
    render({ content });
    expect(Boolean(button("Show more"))).toBe(long);
    expect(body().classList.contains("faded")).toBe(long);
  });

  it("the saved form sums up the content and opens the note", () => {
    const onViewNote = vi.fn();
    render({ savedNoteId: "n9", subject: "Physics", content: "## **Bold** head\n\n- item two\nthird", onViewNote });
    expect(q(".note-preview-saved-subject")!.textContent).toBe("Physics");
    expect(q(".note-preview-summary")!.textContent).toBe("Bold head item two");
    act(() => q("[data-form=saved]")!.click());
    expect(onViewNote).toHaveBeenCalledWith("n9");
  });

  it("a new content property replaces the draft", () => {
    const { rerender } = render({ content: "one" });
    rerender({ content: "two" });
    expect(body().innerHTML).toBe("<p>two</p>");
  });
});
