// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isImagePath } from "./imageFiles";
import { textAbove, textBelow } from "./insertAnchor";

describe("image paths", () => {
  it.each([
    ["/a/b.png", true],
    ["/a/B.JPEG", true],
    ["/a/c.tif", true],
    ["/a/c.avif", true],
    ["/a/notes.txt", false],
    ["/a/no-extension", false],
    ["/a.png/file", false],
  ])("%s is an image: %s", (p, yes) => expect(isImagePath(p)).toBe(yes));
});

describe("insert anchor texts", () => {
  const blocks = (...texts: string[]) =>
    texts.map((t) => {
      const p = document.createElement("p");
      p.textContent = t;
      return p;
    });
  it("joins trimmed blocks with empty lines and keeps the nearest 1,500 characters", () => {
    expect(textAbove(blocks(" a ", "b"))).toBe("a\n\nb");
    const long = "x".repeat(1000);
    expect(textAbove(blocks("start" + long, long + "end"))).toHaveLength(1500);
    expect(textAbove(blocks("start" + long, long + "end")).endsWith("end")).toBe(true);
    expect(textBelow(blocks("start" + long, long + "end")).startsWith("start")).toBe(true);
  });
});
