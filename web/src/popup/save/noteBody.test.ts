// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { appendedNoteBody, savedNoteBody } from "./noteBody";
import { noteImageBlock } from "./noteImage";

const IMG = "iVBORw0KGgo=";
const BLOCK = noteImageBlock(IMG);
const EMPTY = "<p><br></p>";

describe("appendedNoteBody", () => {
  it.each([
    ["Markdown note, no image", "Intro", null, "**New**", "<p>Intro</p>" + EMPTY + "<p><strong>New</strong></p>"],
    ["empty note, no image", "", null, "New", EMPTY + EMPTY + "<p>New</p>"],
    ["HTML note, no image", "<p>Old</p>", null, "New", "<p>Old</p>" + EMPTY + "<p>New</p>"],
    ["HTML note with image", "<h2>Old</h2>", IMG, "New", "<h2>Old</h2>" + BLOCK + EMPTY + "<p>New</p>"],
    ["Markdown note with image", "# Old", IMG, "New", "<h1>Old</h1>" + BLOCK + EMPTY + "<p>New</p>"],
    ["a text with < but no >", "a < b", null, "New", "<p>a &lt; b</p>" + EMPTY + "<p>New</p>"],
    ["appended HTML stays text", "<p>Old</p>", null, "<img src=x onerror=alert(1)>", "<p>Old</p>" + EMPTY + "<p>&lt;img src=x onerror=alert(1)&gt;</p>"],
  ])("%s", (_name, existing, image, appended, body) => {
    expect(appendedNoteBody(existing, image, appended)).toBe(body);
  });

  // Whatever is stored is sanitised: the note's own HTML and the Markdown.
  it.each([
    ["a handler in the note's HTML", '<p onclick="alert(1)">Old</p><script>x()</script>', "New", "<p>Old</p>" + EMPTY + "<p>New</p>"],
    ["a code span in a link address", "Old", '[a](<`" onmouseover="alert(1)`>)', "<p>Old</p>" + EMPTY + '<p><a>a</a></p>'],
    ["a code span with quotes after a link's text", "Old", '[a](`" onmouseover="alert(1)`)', "<p>Old</p>" + EMPTY + '<p>[a](<code>" onmouseover="alert(1)</code>)</p>'],
    ["a tab inside a link's scheme", "Old", "[a](<java\tscript:alert(1)>)", "<p>Old</p>" + EMPTY + "<p><a>a</a></p>"],
  ])("sanitises %s", (_name, existing, appended, body) => {
    expect(appendedNoteBody(existing, null, appended)).toBe(body);
  });

  it("follows an image with two empty paragraphs", () => {
    expect(appendedNoteBody("<p>Old</p>", IMG, "New")).toContain("</span><p><br></p><p><br></p><p>New</p>");
  });
});

describe("savedNoteBody", () => {
  it.each([
    ["Markdown", "## Title\n\nText", null, "<h2>Title</h2><p>Text</p>"],
    ["Markdown with image", "Text", IMG, BLOCK + "<p>Text</p>"],
    ["empty", "", null, EMPTY],
    ["HTML kept", "<p>Hi <strong>there</strong></p>", null, "<p>Hi <strong>there</strong></p>"],
  ])("%s", (_name, content, image, body) => {
    expect(savedNoteBody(content, image)).toBe(body);
  });

  // Content a model returns as HTML loses everything live and keeps its note forms.
  it.each([
    ["script", "<p>a</p><script>alert(1)</script>", "<p>a</p>"],
    ["event handler", '<p onclick="alert(1)">a</p>', "<p>a</p>"],
    ["image handler", '<p>x</p><img src="x" onerror="alert(1)">', "<p>x</p>"],
    ["frame", '<p>a</p><iframe src="https://evil.example"></iframe>', "<p>a</p>"],
    ["object", '<p>a</p><object data="x.swf"></object><embed src="y">', "<p>a</p>"],
    ["style element", "<style>body{display:none}</style><p>a</p>", "<p>a</p>"],
    ["javascript link", '<p><a href="javascript:alert(1)">go</a></p>', "<p><a>go</a></p>"],
    ["form", '<p>a</p><form action="https://evil.example"><input name="k"></form>', "<p>a</p>"],
  ])("drops %s", (_name, html, body) => {
    expect(savedNoteBody(html, null)).toBe(body);
  });

  it.each([
    ["table", "<table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"],
    ["lists", "<ul><li>a</li></ul><ol><li>b</li></ol>"],
    ["code block", '<pre><code class="language-python">x = 1 &lt; 2</code></pre>'],
    ["plot block", '<pre><code class="language-plot">equation: y = x^2</code></pre>'],
    ["math as text", "<p>$$E = mc^2$$ and $a_1$</p>"],
    ["headings", "<h1>A</h1><h3>B</h3>"],
  ])("keeps the %s", (_name, html) => {
    expect(savedNoteBody(html, null)).toBe(html);
  });

  it("keeps an image wrapper with a data image, and loads no remote image", () => {
    const body = savedNoteBody(BLOCK + '<p><img src="https://tracker.example/p.png"></p>', null);
    expect(body).toContain('<span class="note-image-wrapper" contenteditable="false" draggable="false"><img src="data:image/png;base64,iVBORw0KGgo="');
    expect(body).not.toContain("<img src=\"https:");
  });

  it.each([
    ["a code span in a link address", '[a](<`" onmouseover="alert(1)`>) b'],
    ["a tab inside a link's scheme", "[a](<java\tscript:alert(1)>)"],
    ["a control character before a link's scheme", "[a](<\u0001javascript:alert>)"],
  ])("stores Markdown with %s with no handler and no script address", (_name, content) => {
    const stored = new DOMParser().parseFromString(savedNoteBody(content, IMG), "text/html");
    const attributes = [...stored.body.querySelectorAll("*")].flatMap((el) => [...el.attributes]);
    expect(attributes.filter((a) => a.name.startsWith("on"))).toEqual([]);
    expect(attributes.filter((a) => a.name === "href" && a.value.replace(/[\s\u0000-\u001f]/g, "").includes("script:"))).toEqual([]);
    expect(stored.body.querySelector("a")?.textContent).toBe("a");
  });

  it("puts the image before sanitised HTML", () => {
    expect(savedNoteBody("<p>a</p><script>x</script>", IMG)).toBe(BLOCK + "<p>a</p>");
  });
});
