// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// Typesetting and the first parse are slow on a busy machine.
vi.setConfig({ testTimeout: 30000 });
import { htmlToMarkdown } from "./htmlToMarkdown";
import { markdownToNoteHtml } from "./noteHtml";

describe("htmlToMarkdown", () => {
  it.each([
    ["paragraphs", "<p>a</p><p>b</p>", "a\n\nb"],
    ["heading and marks", "<h2> Title </h2><p><strong>b</strong> <em>i</em> <b>x</b> <i>y</i> <code>c</code></p>", "## Title\n\n**b** *i* **x** *y* `c`"],
    ["lists", "<ul><li> a </li><li>b</li></ul><ol><li>c</li></ol>", "* a\n* b\n\n1. c"],
    ["quote of two lines", "<blockquote>one<br>two</blockquote>", "> one\n> two"],
    ["link with and without href", '<a href="https://e.org/?a=1&amp;b=2">x</a> <a>y</a>', "[x](https://e.org/?a=1&b=2) [y]()"],
    ["divs and breaks", "<div>a</div><div></div><div>b<br>c</div>", "a\n\nb\nc"],
    ["plot block loses its language", '<pre><code class="language-plot">equation: y = x\nxmin: 0</code></pre>', "```\nequation: y = x\nxmin: 0\n```"],
    ["table cells run together, images vanish", '<table><tr><td>a</td><td>b</td></tr></table><img src="data:image/png;base64,AA==">', "ab"],
    ["comments vanish", "<p>a<!-- hidden --></p>", "a"],
    ["empty", "", ""],
  ])("%s", (_name, input, expected) => expect(htmlToMarkdown(input)).toBe(expected));

  it("never loads or runs what it parses", async () => {
    (window as unknown as { __hit?: number }).__hit = 0;
    htmlToMarkdown('<img src="x" onerror="window.__hit = 1"><script>window.__hit = 2</script>');
    await new Promise((r) => setTimeout(r, 20));
    expect((window as unknown as { __hit?: number }).__hit).toBe(0);
  });

  it("brings a converted note back to its Markdown", () => {
    const md = "# Notes\n\nSome **bold** text\n\n* one\n* two\n\n> quoted";
    expect(htmlToMarkdown(markdownToNoteHtml(md))).toBe(md);
  });
});
