// Maps text selected on a rendered answer back to its place in the answer's
// Markdown source.
import { readInlineLink } from "../render/inlineLink";

export interface SourceRange {
  start: number;
  end: number;
}

const NOT_FOUND: SourceRange = { start: -1, end: -1 };
const TABLE_DELIMITER_ROW = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

// The text a reader sees of the Markdown, and for each of its characters the
// position it comes from.
// With `tables`, the pipes and delimiter rows of tables are not visible either.
export function visibleText(markdown: string, tables = false): { text: string; positions: number[] } {
  const chars: string[] = [];
  const positions: number[] = [];
  const n = markdown.length;
  let i = 0;
  let lineStart = true;
  while (i < n) {
    if (lineStart) {
      lineStart = false;
      if (tables) {
        const eol = markdown.indexOf("\n", i);
        const line = markdown.slice(i, eol < 0 ? n : eol);
        if (TABLE_DELIMITER_ROW.test(line)) {
          i += line.length;
          continue;
        }
      }
      while (markdown[i] === " " || markdown[i] === "\t") i++;
      while (markdown[i] === "#") i++;
      if ((markdown[i] === "-" || markdown[i] === "*" || markdown[i] === "+") && markdown[i + 1] === " ") i += 2;
      const num = /^\d+\. /.exec(markdown.slice(i, i + 24));
      if (num) i += num[0].length;
      continue;
    }
    const c = markdown[i];
    if (c === "\n") {
      chars.push(c);
      positions.push(i);
      i++;
      lineStart = true;
      continue;
    }
    if (c === "*" || c === "_" || c === "`" || (tables && c === "|")) {
      i++;
      continue;
    }
    if (c === "[") {
      const link = readInlineLink(markdown, i);
      if (link) {
        for (let k = link.textStart; k < link.textEnd; k++) {
          if (markdown[k] !== "*" && markdown[k] !== "_") {
            chars.push(markdown[k]);
            positions.push(k);
          }
        }
        i = link.end;
        continue;
      }
    }
    chars.push(c);
    positions.push(i);
    i++;
  }
  return { text: chars.join(""), positions };
}

function occurrences(hay: string, needle: string): number[] {
  const out: number[] = [];
  if (needle === "") return out;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + 1)) out.push(at);
  return out;
}

// The text without white space, lower-cased, and for each of its characters
// its index in the text it came from.
function squeeze(text: string): { text: string; from: number[] } {
  const chars: string[] = [];
  const from: number[] = [];
  for (let i = 0; i < text.length; i++) {
    if (/\s/.test(text[i])) continue;
    chars.push(text[i].toLowerCase());
    from.push(i);
  }
  return { text: chars.join(""), from };
}

// A selection whose middle the source writes differently (a formula, whose
// rendering reads nothing like its TeX): found by its first and last words,
// the first nearest the selection's place, the last after it.
function byEnds(markdown: string, visible: string, positions: number[], selected: string, renderedOffset: number): SourceRange {
  const words = selected.trim().split(/\s+/);
  if (words.length < 2) return NOT_FOUND;
  const head = words[0];
  const tail = words[words.length - 1];
  if (head.length < 2 || tail.length < 2) return NOT_FOUND;
  const heads = occurrences(visible, head);
  if (heads.length === 0) return NOT_FOUND;
  let best = heads[0];
  for (const at of heads) if (Math.abs(at - renderedOffset) < Math.abs(best - renderedOffset)) best = at;
  const tailAt = visible.indexOf(tail, best + head.length);
  if (tailAt < 0) return NOT_FOUND;
  const start = positions[best];
  const last = positions[tailAt + tail.length - 1];
  if (start === undefined || last === undefined) return NOT_FOUND;
  // Not across a paragraph the selection does not reach.
  if (markdown.slice(start, last + 1).includes("\n\n") && !selected.includes("\n")) return NOT_FOUND;
  return { start, end: last + 1 };
}

export function mapSelectionToSource(markdown: string, selected: string, renderedOffset: number): SourceRange {
  return mapOnVisible(markdown, visibleText(markdown), selected, renderedOffset);
}

function mapOnVisible(
  markdown: string,
  { text: visible, positions }: { text: string; positions: number[] },
  selected: string,
  renderedOffset: number,
): SourceRange {
  if (selected === "") {
    const at = positions[renderedOffset] ?? markdown.length;
    return { start: at, end: at };
  }

  // Candidates as [first, last] visible positions.
  let candidates: Array<[number, number]> = occurrences(visible, selected).map((at) => [at, at + selected.length - 1]);
  if (candidates.length === 0)
    candidates = occurrences(visible.toLowerCase(), selected.toLowerCase()).map((at) => [at, at + selected.length - 1]);
  if (candidates.length === 0) {
    const needle = squeeze(selected).text;
    const hay = squeeze(visible);
    candidates = occurrences(hay.text, needle).map((at) => [hay.from[at], hay.from[at + needle.length - 1]]);
    if (candidates.length === 0) {
      const raw = squeeze(markdown);
      const at = needle === "" ? -1 : raw.text.indexOf(needle);
      if (at < 0) return byEnds(markdown, visible, positions, selected, renderedOffset);
      return { start: raw.from[at], end: raw.from[at + needle.length - 1] + 1 };
    }
  }

  let best = candidates[0];
  for (const c of candidates) if (Math.abs(c[0] - renderedOffset) < Math.abs(best[0] - renderedOffset)) best = c;
  const start = positions[best[0]];
  const last = positions[best[1]];
  if (start === undefined || last === undefined) {
    const at = markdown.indexOf(selected);
    return at < 0 ? NOT_FOUND : { start: at, end: at + selected.length };
  }
  return { start, end: last + 1 };
}

// The place in the Markdown of a caret in the rendered text: found through
// the text just before the caret (or, at the start, just after it), taking
// shorter pieces when a longer one crosses something the source writes
// differently (a table, a formula). -1 when nothing matches.
export function mapCaretToSource(markdown: string, renderedBefore: string, renderedAfter: string): number {
  if (markdown === "") return 0;
  const visible = visibleText(markdown, true);
  const trailingBlanks = /[ \t]*$/.exec(renderedBefore)?.[0].length ?? 0;
  for (const size of [40, 16, 6]) {
    const piece = renderedBefore.slice(-size).trim();
    if (piece.length < 2 && size !== 6) continue;
    if (piece === "") break;
    const r = mapOnVisible(markdown, visible, piece, Math.max(0, renderedBefore.length - size));
    if (r.start < 0) continue;
    let at = r.end;
    // Closing markers of a bold word or code span just before the caret.
    while (markdown[at] === "*" || markdown[at] === "_" || markdown[at] === "`") at++;
    for (let k = 0; k < trailingBlanks && (markdown[at] === " " || markdown[at] === "\t"); k++) at++;
    return at;
  }
  if (renderedBefore.trim() === "") {
    if (renderedAfter.trim() === "") return renderedBefore === "" ? 0 : markdown.length;
    for (const size of [40, 16, 6]) {
      const piece = renderedAfter.slice(0, size).trim();
      if (piece === "") break;
      const r = mapOnVisible(markdown, visible, piece, renderedBefore.length);
      if (r.start >= 0) return r.start;
    }
  }
  return -1;
}

// The note editor's name for the same mapping.
export const locateSelectionInMarkdown = mapSelectionToSource;

export interface Passage {
  prefix: string;
  old: string;
  suffix: string;
}

// Where the replacement goes in the stored Markdown of an answer: the mapped
// passage, else the first occurrence of the trimmed selection, else nowhere
// (the new text then goes at the end).
export function locatePassage(source: string, selection: string, renderedOffset: number): Passage {
  let { start, end } = mapSelectionToSource(source, selection, renderedOffset);
  if (start < 0) {
    const t = selection.trim();
    const at = t ? source.indexOf(t) : -1;
    if (at >= 0) [start, end] = [at, at + t.length];
  }
  if (start < 0) return { prefix: source, old: "", suffix: "" };
  return { prefix: source.slice(0, start), old: source.slice(start, end), suffix: source.slice(end) };
}
