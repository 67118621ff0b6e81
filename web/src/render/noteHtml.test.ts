import { describe, expect, it } from "vitest";
import { formatInlineMarkdown, markdownToNoteHtml } from "./noteHtml";
import { markdownLineToText } from "./markdownLineToText";

describe("formatInlineMarkdown", () => {
  it.each([
    ["escapes markup", "a < b & c > d", "a &lt; b &amp; c &gt; d"],
    ["bold, italic, both", "***x*** **y** *z*", "<strong><em>x</em></strong> <strong>y</strong> <em>z</em>"],
    ["code spans stay as written", "call `f(*args, **kwargs)` now", "call <code>f(*args, **kwargs)</code> now"],
    ["a link inside code is not a link", "`[a](b)`", "<code>[a](b)</code>"],
    ["code inside bold", "**use `x*y`**", "<strong>use <code>x*y</code></strong>"],
    ["link", "see [docs](https://example.org/a)", 'see <a href="https://example.org/a">docs</a>'],
    ["ampersand in a link is escaped once", "[q](https://e.org/?a=1&b=2)", '<a href="https://e.org/?a=1&amp;b=2">q</a>'],
    ["a quote in a link address", '[q](https://e.org/"x)', '<a href="https://e.org/&quot;x">q</a>'],
    ["javascript address is emptied", "[x](javascript:alert(1))", '<a href="">x</a>'],
    ["address without scheme stays", "[x](notes/a.md)", '<a href="notes/a.md">x</a>'],
    ["mailto stays", "[m](mailto:a@b.c)", '<a href="mailto:a@b.c">m</a>'],
    ["underscores, strikethrough, math stay text", "_a_ ~~b~~ $x^2$", "_a_ ~~b~~ $x^2$"],
    // A code span in an address is part of the address and escaped with it;
    // a bare address ends at a space, so one with quotes and spaces is no link.
    ["a code span in an address cannot leave the attribute", '[a](<`" onmouseover="alert(1)`>)', '<a href="`&quot; onmouseover=&quot;alert(1)`">a</a>'],
    ["a code span with spaces after the bracket is no link", '[a](`" onmouseover="alert(1)`)', '[a](<code>" onmouseover="alert(1)</code>)'],
    ["a code span with markup in an address", "[a](`<b>`)", '<a href="`&lt;b&gt;`">a</a>'],
    ["a code span in the link text", "[`x`](https://e.org)", '<a href="https://e.org"><code>x</code></a>'],
    // Schemes as a browser reads them (only an address in angle brackets can
    // hold a tab or a control character).
    ["a tab inside the scheme", "[x](<java\tscript:alert(1)>)", '<a href="">x</a>'],
    ["a control character before the scheme", "[x](<\u0001javascript:void>)", '<a href="">x</a>'],
    ["a tab inside an allowed scheme", "[x](<ht\ttps://e.org>)", '<a href="ht\ttps://e.org">x</a>'],
  ])("%s", (_name, input, expected) => expect(formatInlineMarkdown(input)).toBe(expected));
});

describe("markdownToNoteHtml", () => {
  it.each([
    ["empty", "", "<p><br></p>"],
    ["white space only", "  \n\t\n", "<p><br></p>"],
    ["absent", undefined, "<p><br></p>"],
    ["two lines, two paragraphs", "one\ntwo", "<p>one</p><p>two</p>"],
    ["blank line between items makes two lists", "- a\n\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"],
    ["bullet then numbered switches list", "* a\n1. b\n2. c", "<ul><li>a</li></ul><ol><li>b</li><li>c</li></ol>"],
    ["indentation never nests", "- a\n  - b", "<ul><li>a</li><li>b</li></ul>"],
    ["pipe table without separator stays paragraphs", "| a | b |\n| 1 | 2 |", "<p>| a | b |</p><p>| 1 | 2 |</p>"],
    ["table with alignments and padding", "| A | B | C |\n|:--|:-:|--:|\n| 1 |\n| x | y | z | w |",
      '<table><thead><tr><th style="text-align: left">A</th><th style="text-align: center">B</th><th style="text-align: right">C</th></tr></thead>' +
      '<tbody><tr><td style="text-align: left">1</td><td style="text-align: center"></td><td style="text-align: right"></td></tr>' +
      '<tr><td style="text-align: left">x</td><td style="text-align: center">y</td><td style="text-align: right">z</td><td>w</td></tr></tbody></table>'],
    ["table ends at a non-table line", "| a |\n|---|\n| 1 |\ntext", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table><p>text</p>"],
    ["closed fence keeps its language", "```python\nif a < b:\n    pass\n```", '<pre><code class="language-python">if a &lt; b:\n    pass</code></pre>'],
    ["unclosed fence has no language", "```python\nx = 1", "<pre><code>x = 1</code></pre>"],
    ["plot block", "```plot\nequation: y = x^2\nxmin: -2\n```", '<pre><code class="language-plot">equation: y = x^2\nxmin: -2</code></pre>'],
    ["fence language is written as an attribute", '```a"b\nx\n```', '<pre><code class="language-a&quot;b">x</code></pre>'],
    ["indented quote", "  > quoted words", "<blockquote>quoted words</blockquote>"],
    ["headings", "# One\n###### Six", "<h1>One</h1><h6>Six</h6>"],
    ["seven hashes is a paragraph", "####### x", "<p>####### x</p>"],
    ["rules", "---\n* * *\n_*-", "<hr><ul><li><em> </em></li></ul><hr>"],
    ["fence closes an open list", "- a\n```\ncode\n```", "<ul><li>a</li></ul><pre><code>code</code></pre>"],
    ["math passes as text", "Area $\\pi r^2$", "<p>Area $\\pi r^2$</p>"],
    // Line breaks of other systems and of Unicode are line breaks too.
    ["CRLF", "# Head\r\n- a\r\n- b\r\n> q\r\n\r\n1. n\r\ntext", "<h1>Head</h1><ul><li>a</li><li>b</li></ul><blockquote>q</blockquote><ol><li>n</li></ol><p>text</p>"],
    ["CRLF around a fence", "```js\r\nx\r\n```\r\n", '<pre><code class="language-js">x</code></pre>'],
    ["CRLF table", "| a |\r\n|---|\r\n| 1 |", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"],
    ["a lone CR", "## A\rB", "<h2>A</h2><p>B</p>"],
    ["U+2028 and U+2029", "# Head\u2028- a\u2029> q", "<h1>Head</h1><ul><li>a</li></ul><blockquote>q</blockquote>"],
  ])("%s", (_name, input, expected) => expect(markdownToNoteHtml(input as string)).toBe(expected));
});

describe("markdownLineToText", () => {
  it.each([
    ["empty", "", ""],
    ["heading with bold", "## **Newton's** laws", "Newton's laws"],
    ["bullet with link", "- see [docs](https://a.b) `now`", "see docs now"],
    ["numbered with tags", "3. <b>x</b>   y", "x y"],
    ["underscores", "___a___ __b__ _c_", "a b c"],
  ])("%s", (_name, input, expected) => expect(markdownLineToText(input)).toBe(expected));
});
