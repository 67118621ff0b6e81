// Splits an answer's Markdown into its top-level blocks, so that a streaming
// answer re-renders only the block that grows. The boundaries come from the
// same parser (and plugins) the renderer uses: a fence or $$ block with blank
// lines, a loose list or a table stays one block. Each block starts at the
// beginning of a line; rendered one by one and joined by a newline, the blocks
// give the same markup as the whole text.
//
// Text that refers from one block to another (link reference definitions and
// footnotes) is kept whole.
//
// Given the split of a text this one extends, only the tail is parsed again:
// a top-level block is closed for good once a later block has begun on a
// complete line, so the blocks before the one holding the last complete line,
// and the one before that (an unfinished line can still turn the line above
// it into a table header or a heading), stay as they were. The same holds for
// a text read only up to a line's end: a long tail can be read a window at a
// time, each call taking up where the last one stopped.
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";

export const remarkPlugins = [remarkGfm, remarkMath];

const parser = unified().use(remarkParse).use(remarkPlugins);

const CROSS_BLOCK = /\]:/;

export interface MarkdownBlocks {
  text: string;
  // Offsets where the blocks begin; the first is 0.
  starts: number[];
  // The text must be rendered as one piece.
  whole: boolean;
  // How far the text has been read; short of its end, the last block is not
  // settled yet.
  parsed: number;
}

export function blockTexts(split: MarkdownBlocks): string[] {
  const { text, starts } = split;
  return starts.map((start, i) => text.slice(start, i + 1 < starts.length ? starts[i + 1] : text.length));
}

function settledPrefix(previous: MarkdownBlocks): { keep: number[]; from: number } {
  const lastLine = previous.text.lastIndexOf("\n", previous.parsed - 1) + 1;
  const starts = previous.starts;
  let i = starts.length - 1;
  while (i > 0 && starts[i] >= lastLine) i--;
  i = Math.max(0, i - 1);
  return { keep: starts.slice(0, i), from: starts[i] ?? 0 };
}

function read(text: string, keep: number[], from: number, end: number): number[] {
  const starts = [...keep, from];
  const tree = parser.parse(text.slice(from, end));
  // The first node belongs to the block at `from`, with any blank lines before it.
  for (const node of tree.children.slice(1)) {
    const offset = node.position?.start.offset;
    if (offset === undefined) continue;
    const lineStart = text.lastIndexOf("\n", from + offset - 1) + 1;
    if (lineStart > starts[starts.length - 1]) starts.push(lineStart);
  }
  return starts;
}

// `window`: how many characters past the settled blocks one call reads at most
// (it reads on to the end of a line, and further while nothing settles).
export function splitMarkdownBlocks(text: string, previous?: MarkdownBlocks, window = Infinity): MarkdownBlocks {
  if (previous && previous.text === text && previous.parsed === text.length) return previous;
  if (CROSS_BLOCK.test(text)) return { text, starts: [0], whole: true, parsed: text.length };
  const { keep, from } =
    previous && !previous.whole && text.startsWith(previous.text.slice(0, previous.parsed))
      ? settledPrefix(previous)
      : { keep: [], from: 0 };
  for (let reach = window; ; reach *= 2) {
    const lineEnd = from + reach < text.length ? text.indexOf("\n", from + reach) + 1 : 0;
    const end = lineEnd > 0 && lineEnd < text.length ? lineEnd : text.length;
    const starts = read(text, keep, from, end);
    // Read to the end, or far enough that a block has settled.
    if (end === text.length || starts.length >= keep.length + 3) return { text, starts, whole: false, parsed: end };
  }
}

// The blocks whose text is final: all of them once the text is read through.
export function settledBlockCount(split: MarkdownBlocks): number {
  return split.parsed === split.text.length ? split.starts.length : split.starts.length - 2;
}
