import { describe, expect, it } from "vitest";
import { linkToOpen } from "./links";

function click(href: string | null, opts: Partial<MouseEvent> & { target?: string } = {}) {
  const anchor = href === null ? null : { href, target: opts.target ?? "" };
  const el = { closest: (sel: string) => (sel === "a" ? anchor : null) };
  return {
    defaultPrevented: false,
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    ...opts,
    target: el,
  } as unknown as MouseEvent;
}

describe("link handling", () => {
  it.each([
    ["ctrl click on https", click("https://example.com/", { ctrlKey: true }), "https://example.com/"],
    ["shift click on http", click("http://example.com/", { shiftKey: true }), "http://example.com/"],
    ["plain click on a new-window link", click("mailto:a@b.c", { target: "_blank" }), "mailto:a@b.c"],
    ["tel in a new window", click("tel:+1", { target: "_blank" }), "tel:+1"],
    ["plain click in the same window", click("https://example.com/"), null],
    ["meta held", click("https://example.com/", { ctrlKey: true, metaKey: true }), null],
    ["alt held", click("https://example.com/", { ctrlKey: true, altKey: true }), null],
    ["middle button", click("https://example.com/", { ctrlKey: true, button: 1 }), null],
    ["already handled", click("https://example.com/", { ctrlKey: true, defaultPrevented: true }), null],
    ["file link", click("file:///etc/passwd", { ctrlKey: true }), null],
    ["javascript link", click("javascript:alert(1)", { target: "_blank" }), null],
    ["not a link", click(null, { ctrlKey: true }), null],
  ])("%s", (_name, event, want) => {
    expect(linkToOpen(event)).toBe(want);
  });
});
