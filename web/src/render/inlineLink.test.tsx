// @vitest-environment jsdom
// Links as the answer renderer reads them and as a note stores them: one
// table of Markdown lines, each checked on the rendered answer, on the HTML
// `markdownToNoteHtml` makes of it, and (where they apply) on the plain text
// of the line and the visible text the selection tools map back to it.
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { visibleText } from "../selection/sourceMap";
import { AnswerMarkdown } from "./AnswerMarkdown";
import { markdownLineToText } from "./markdownLineToText";
import { markdownToNoteHtml } from "./noteHtml";

// The first parse is slow on a busy machine.
vi.setConfig({ testTimeout: 30000 });

interface Link {
  text: string;
  href: string;
  title?: string;
}

// Markdown, the links it holds, and the text a reader sees.
const CASES: Array<[string, string, Link[], string]> = [
  ["an unsafe address", "[x](javascript:alert(1))", [{ text: "x", href: "" }], "x"],
  ["parentheses in the address", "[a](https://e.org/a_(b)) after", [{ text: "a", href: "https://e.org/a_(b)" }], "a after"],
  ["nested parentheses", "[a](https://e.org/a_(b)c(d(e)))", [{ text: "a", href: "https://e.org/a_(b)c(d(e))" }], "a"],
  ["an unbalanced parenthesis", "[a](u(x)", [], "[a](u(x)"],
  ["an escaped parenthesis", "[a](u\\)v)", [{ text: "a", href: "u)v" }], "a"],
  ["a title in double quotes", '[a](https://e.org "The title")', [{ text: "a", href: "https://e.org", title: "The title" }], "a"],
  ["a title in single quotes", "[a](https://e.org 'T')", [{ text: "a", href: "https://e.org", title: "T" }], "a"],
  ["a title in parentheses", "[a](https://e.org (T))", [{ text: "a", href: "https://e.org", title: "T" }], "a"],
  ["text after the title", '[a](u "t" x)', [], '[a](u "t" x)'],
  ["an angle-bracket address with a space", "[a](<https://e.org/a b>)", [{ text: "a", href: "https://e.org/a b" }], "a"],
  ["an angle-bracket address left open", "[a](<u)", [], "[a](<u)"],
  ["text after an angle-bracket address", "[a](<u>x)", [], "[a](<u>x)"],
  ["a space in a bare address", "[a](notes/a b)", [], "[a](notes/a b)"],
  ["spaces around the address", "[a]( https://e.org )", [{ text: "a", href: "https://e.org" }], "a"],
  ["a space before the address", "[a] (u)", [], "[a] (u)"],
  ["an empty address", "[a]()", [{ text: "a", href: "" }], "a"],
  ["a tab inside the scheme", "[x](java\tscript:alert(1))", [], "[x](java\tscript:alert(1))"],
  ["a control character in the address", "[x](\u0001javascript:void)", [], "[x](\u0001javascript:void)"],
  ["a tab inside the scheme, in angle brackets", "[x](<java\tscript:alert(1)>)", [{ text: "x", href: "" }], "x"],
  ["brackets in the text", "[a [b] c](u)", [{ text: "a [b] c", href: "u" }], "a [b] c"],
  ["an ampersand in the address", "[q](https://e.org/?a=1&b=2)", [{ text: "q", href: "https://e.org/?a=1&b=2" }], "q"],
  ["two links", "[a](u) and [b](mailto:a@b.c)", [{ text: "a", href: "u" }, { text: "b", href: "mailto:a@b.c" }], "a and b"],
  ["bold text in a link", "[**b**](u)", [{ text: "b", href: "u" }], "b"],
  ["a link in bold", "**[a](u)** x", [{ text: "a", href: "u" }], "a x"],
  ["emphasis marks in the address", "[a](https://e.org/*x*)", [{ text: "a", href: "https://e.org/*x*" }], "a"],
  // Code spans: one that opens in the text hides the link; one in the
  // address is part of it.
  ["a code span holding the bracket", "[`]`](u)", [{ text: "]", href: "u" }], "]"],
  ["a code span across the bracket", "[not a `link](/foo`)", [], "[not a link](/foo)"],
  ["a code span with quotes after the bracket", '[a](`" onmouseover="alert(1)`)', [], '[a](" onmouseover="alert(1))'],
  ["backticks in the address", "[a](`<b>`)", [{ text: "a", href: "`<b>`" }], "a"],
];

const parse = (markup: string) => {
  const t = document.createElement("template");
  t.innerHTML = markup;
  return t.content;
};

// The links of the HTML; the renderer writes addresses percent-encoded.
function linksOf(root: DocumentFragment, encoded: boolean): Link[] {
  return Array.from(root.querySelectorAll("a")).map((a) => {
    const href = a.getAttribute("href") ?? "";
    const link: Link = { text: a.textContent ?? "", href: encoded ? decodeURI(href) : href };
    if (a.hasAttribute("title")) link.title = a.getAttribute("title")!;
    return link;
  });
}

describe("links", () => {
  it.each(CASES)("%s: the answer and the note agree", (_n, markdown, links, text) => {
    const answer = parse(renderToStaticMarkup(<AnswerMarkdown text={markdown} />));
    expect(linksOf(answer, true)).toEqual(links);
    expect(answer.textContent).toBe(text);

    const note = parse(markdownToNoteHtml(markdown));
    expect(linksOf(note, false)).toEqual(links);
    expect(note.textContent).toBe(text);
  });

  // These take tags, backticks and emphasis out first, by rules of their own.
  it.each(CASES.filter(([, md]) => !/[`*<]/.test(md)))("%s: the plain text and the visible text agree", (_n, markdown, _links, text) => {
    expect(markdownLineToText(markdown)).toBe(text.replace(/\s+/g, " "));
    expect(visibleText(markdown).text).toBe(text);
  });
});
