// An inline Markdown link, `[text](destination "title")`, read the way the
// answer renderer's parser reads it: brackets in the text may nest, a code
// span in the text hides the brackets in it, the destination is either
// written in angle brackets (spaces allowed) or runs to the first blank with
// its parentheses balanced, and a title in double quotes, single quotes or
// parentheses may follow after a blank. A backslash escapes punctuation in
// the destination and the title. Anything else is not a link.

export interface InlineLink {
  // The link's source is `[start, end)`; its text is `[textStart, textEnd)`.
  start: number;
  end: number;
  textStart: number;
  textEnd: number;
  // Escapes resolved, angle brackets taken off.
  destination: string;
  title: string | null;
}

const PUNCTUATION = /[!-/:-@[-`{-~]/;
const isBlank = (c: string | undefined) => c === " " || c === "\t" || c === "\n";

// Blanks after `at`, with at most one line break among them.
function skipBlanks(src: string, at: number): number {
  let breaks = 0;
  while (isBlank(src[at])) {
    if (src[at] === "\n" && ++breaks > 1) break;
    at++;
  }
  return at;
}

// The end of the link text (the index of its closing bracket), or -1.
function closingBracket(src: string, at: number): number {
  let depth = 0;
  for (let i = at; i < src.length; i++) {
    const c = src[i];
    if (c === "\\" && i + 1 < src.length) {
      i++;
    } else if (c === "`") {
      const close = src.indexOf("`", i + 1);
      if (close > i + 1) i = close;
    } else if (c === "\n" && src[i + 1] === "\n") {
      return -1;
    } else if (c === "[") {
      depth++;
    } else if (c === "]") {
      if (depth === 0) return i;
      depth--;
    }
  }
  return -1;
}

// Reads `<...>` or a bare destination at `at`: the text and where it ends.
function readDestination(src: string, at: number): { text: string; end: number } | null {
  let text = "";
  if (src[at] === "<") {
    for (let i = at + 1; i < src.length; i++) {
      const c = src[i];
      if (c === "\\" && PUNCTUATION.test(src[i + 1] ?? "")) {
        text += src[++i];
      } else if (c === ">") {
        return { text, end: i + 1 };
      } else if (c === "<" || c === "\n") {
        return null;
      } else {
        text += c;
      }
    }
    return null;
  }
  let depth = 0;
  let i = at;
  for (; i < src.length; i++) {
    const c = src[i];
    const code = c.charCodeAt(0);
    if (code <= 0x20 || code === 0x7f) break;
    if (c === "\\" && PUNCTUATION.test(src[i + 1] ?? "")) {
      text += src[++i];
      continue;
    }
    if (c === "(") depth++;
    else if (c === ")" && depth-- === 0) break;
    text += c;
  }
  if (depth > 0) return null;
  return { text, end: i };
}

function readTitle(src: string, at: number): { text: string; end: number } | null {
  const open = src[at];
  const close = open === "(" ? ")" : open;
  if (open !== '"' && open !== "'" && open !== "(") return null;
  let text = "";
  for (let i = at + 1; i < src.length; i++) {
    const c = src[i];
    if (c === "\\" && PUNCTUATION.test(src[i + 1] ?? "")) {
      text += src[++i];
    } else if (c === close) {
      return { text, end: i + 1 };
    } else if (open === "(" && c === "(") {
      return null;
    } else if (c === "\n" && src[i + 1] === "\n") {
      return null;
    } else {
      text += c;
    }
  }
  return null;
}

// The link that begins with the "[" at `at`, or null.
export function readInlineLink(src: string, at: number): InlineLink | null {
  if (src[at] !== "[") return null;
  const textEnd = closingBracket(src, at + 1);
  if (textEnd < 0 || src[textEnd + 1] !== "(") return null;
  let i = skipBlanks(src, textEnd + 2);
  let destination = "";
  if (src[i] !== ")") {
    const d = readDestination(src, i);
    if (!d) return null;
    destination = d.text;
    i = d.end;
  }
  let title: string | null = null;
  const afterDestination = i;
  i = skipBlanks(src, i);
  if (i > afterDestination && src[i] !== ")") {
    const t = readTitle(src, i);
    if (!t) return null;
    title = t.text;
    i = skipBlanks(src, t.end);
  }
  if (src[i] !== ")") return null;
  return { start: at, end: i + 1, textStart: at + 1, textEnd, destination, title };
}

// `src` with each link replaced by what `show` makes of it; the text
// between links goes through `other`.
export function mapInlineLinks(src: string, show: (link: InlineLink) => string, other: (text: string) => string = (t) => t): string {
  let out = "";
  let plain = 0;
  for (let i = src.indexOf("["); i >= 0 && i < src.length; ) {
    const link = readInlineLink(src, i);
    if (!link) {
      i = src.indexOf("[", i + 1);
      continue;
    }
    out += other(src.slice(plain, i)) + show(link);
    plain = i = link.end;
    i = src.indexOf("[", i);
  }
  return out + other(src.slice(plain));
}
