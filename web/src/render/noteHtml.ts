// Markdown to the simple HTML kept in a note's text: a line-based
// conversion that neither nests blocks nor joins lines.
import { escapeAttribute, escapeHtml } from "./html";
import { readInlineLink } from "./inlineLink";
import { safeMarkdownUrl } from "./urls";

const EMPTY_NOTE = "<p><br></p>";
// Stand-in for a code span or a link while emphasis runs.
const HOLE = "\u0000";

// One line of inline Markdown to HTML. Code spans are kept exactly as
// written, and a link's address exactly as its parser read it; emphasis
// applies outside them and inside a link's text. Read from left to right as
// the answer renderer reads it: a code span that opens before a link's text
// closes hides the link, and a backtick inside an address is part of it.
export function formatInlineMarkdown(line: string): string {
  return formatRun((line ?? "").replace(/\u0000/g, "\uFFFD"), true);
}

function formatRun(src: string, links: boolean): string {
  // Code spans and links stand in the text as holes while emphasis runs.
  const pieces: string[] = [];
  const holeFor = (html: string) => {
    pieces.push(html);
    return `${HOLE}${pieces.length - 1}${HOLE}`;
  };
  let text = "";
  let plain = 0;
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    let end = -1;
    let html = "";
    if (c === "`") {
      const close = src.indexOf("`", i + 1);
      if (close > i + 1) {
        html = `<code>${escapeHtml(src.slice(i + 1, close))}</code>`;
        end = close + 1;
      }
    } else if (c === "[" && links) {
      const link = readInlineLink(src, i);
      if (link) {
        const title = link.title === null ? "" : ` title="${escapeAttribute(link.title)}"`;
        const inner = formatRun(src.slice(link.textStart, link.textEnd), false);
        html = `<a href="${escapeAttribute(safeMarkdownUrl(link.destination))}"${title}>${inner}</a>`;
        end = link.end;
      }
    }
    if (end < 0) continue;
    text += escapeHtml(src.slice(plain, i)) + holeFor(html);
    plain = end;
    i = end - 1;
  }
  text += escapeHtml(src.slice(plain));
  const html = text
    .replace(/\*\*\*(.+?)\*\*\*/g, "<strong><em>$1</em></strong>")
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/\*(.+?)\*/g, "<em>$1</em>");
  return html.replace(new RegExp(`${HOLE}(\\d+)${HOLE}`, "g"), (_m, k: string) => pieces[Number(k)]);
}

// Line breaks as written anywhere: CRLF, a lone CR, and the Unicode line and
// paragraph separators, which "." does not match either.
const LINE_BREAK = /\r\n|[\n\r\u2028\u2029]/;
const FENCE = /^\s*```/;
const HEADING = /^(#{1,6})\s+(\S.*)$/;
const QUOTE = /^\s*>\s(.*)$/;
const RULE = /^[-*_]{3,}$/;
const BULLET = /^\s*[-*+]\s(.*)$/;
const NUMBERED = /^\s*\d+\.\s(.*)$/;
const SEPARATOR_CELL = /^\s*:?-+:?\s*$/;

type Align = "left" | "right" | "center" | null;

function isTableLine(line: string): boolean {
  const t = line.trim();
  return t.length >= 2 && t.startsWith("|") && t.endsWith("|");
}

function rawCells(line: string): string[] {
  const t = line.trim();
  return t.slice(1, -1).split("|");
}

function isSeparatorLine(line: string | undefined): boolean {
  return line !== undefined && isTableLine(line) && rawCells(line).every((c) => SEPARATOR_CELL.test(c));
}

function alignmentOf(cell: string): Align {
  const c = cell.trim();
  const start = c.startsWith(":");
  const end = c.endsWith(":");
  if (start && end) return "center";
  if (end) return "right";
  if (start) return "left";
  return null;
}

interface Table {
  header: string[];
  align: Align[];
  rows: string[][];
}

function tableCells(line: string): string[] {
  return rawCells(line).map((c) => formatInlineMarkdown(c.trim()));
}

function cell(tag: "th" | "td", content: string, align: Align): string {
  const style = align ? ` style="text-align: ${align}"` : "";
  return `<${tag}${style}>${content}</${tag}>`;
}

function renderTable(t: Table): string {
  const head = t.header.map((c, i) => cell("th", c, t.align[i] ?? null)).join("");
  const body = t.rows
    .map((row) => {
      const padded = row.length < t.header.length ? [...row, ...Array(t.header.length - row.length).fill("")] : row;
      return `<tr>${padded.map((c, i) => cell("td", c, t.align[i] ?? null)).join("")}</tr>`;
    })
    .join("");
  return `<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
}

function codeBlock(lines: string[], lang: string): string {
  const cls = lang ? ` class="language-${escapeAttribute(lang)}"` : "";
  return `<pre><code${cls}>${lines.map(escapeHtml).join("\n")}</code></pre>`;
}

export function markdownToNoteHtml(markdown: string | null | undefined): string {
  if (!markdown || !markdown.trim()) return EMPTY_NOTE;
  const lines = markdown.split(LINE_BREAK);
  const out: string[] = [];
  let code: { lines: string[]; lang: string } | null = null;
  let list: "ul" | "ol" | null = null;
  let table: Table | null = null;

  const closeList = () => {
    if (list) out.push(`</${list}>`);
    list = null;
  };
  const flushTable = () => {
    if (table) out.push(renderTable(table));
    table = null;
  };
  const openList = (kind: "ul" | "ol") => {
    if (list !== kind) {
      closeList();
      out.push(`<${kind}>`);
      list = kind;
    }
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (code) {
      if (FENCE.test(line)) {
        out.push(codeBlock(code.lines, code.lang));
        code = null;
      } else {
        code.lines.push(line);
      }
      continue;
    }
    if (FENCE.test(line)) {
      closeList();
      flushTable();
      code = { lines: [], lang: line.trim().slice(3).trim() };
      continue;
    }
    const tableLine = isTableLine(line);
    if (table && !tableLine) flushTable();
    if (!line.trim()) {
      closeList();
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (!bullet && !numbered) closeList();
    if (!table && tableLine && isSeparatorLine(lines[i + 1])) {
      table = { header: tableCells(line), align: rawCells(lines[i + 1]).map(alignmentOf), rows: [] };
      i++;
      continue;
    }
    if (table && tableLine) {
      table.rows.push(tableCells(line));
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      const level = heading[1].length;
      out.push(`<h${level}>${formatInlineMarkdown(heading[2])}</h${level}>`);
      continue;
    }
    const quote = QUOTE.exec(line);
    if (quote) {
      out.push(`<blockquote>${formatInlineMarkdown(quote[1].replace(/^\s+/, ""))}</blockquote>`);
      continue;
    }
    if (RULE.test(line.trim())) {
      out.push("<hr>");
      continue;
    }
    if (bullet || numbered) {
      openList(bullet ? "ul" : "ol");
      out.push(`<li>${formatInlineMarkdown((bullet ?? numbered)![1])}</li>`);
      continue;
    }
    out.push(`<p>${formatInlineMarkdown(line)}</p>`);
  }
  if (code) out.push(codeBlock((code as { lines: string[] }).lines, ""));
  closeList();
  flushTable();
  const html = out.join("");
  return html || EMPTY_NOTE;
}
