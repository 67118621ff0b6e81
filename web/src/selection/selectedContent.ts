// What a selection holds, as plain text and as HTML, for the clipboard and
// the AI tools. A rendered formula reads as its TeX source between dollar
// signs ("$$" for a display): the browser's own selection text leaves the
// note's formulas out (they cannot be selected) and reads an answer's as
// the glyphs KaTeX drew, twice over.

// The note's math spans keep their TeX in data-math; KaTeX's markup (answers)
// keeps it in its MathML annotation. The outermost match is the formula.
const FORMULA = "[data-math], .katex-display, .katex";

function formulaSource(el: Element): string | null {
  const tex = el.getAttribute("data-math") ?? el.querySelector('annotation[encoding="application/x-tex"]')?.textContent ?? null;
  if (tex === null) return null;
  const display = el.classList.contains("katex-display") || (el as HTMLElement).style?.display === "block";
  return display ? `$$${tex}$$` : `$${tex}$`;
}

function isFormula(node: Node): node is Element {
  return node.nodeType === Node.ELEMENT_NODE && (node as Element).matches(FORMULA) && formulaSource(node as Element) !== null;
}

// The formula that holds the node, outermost first.
function formulaAround(node: Node): Element | null {
  let found: Element | null = null;
  for (let el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement; el; el = el.parentElement) {
    if (isFormula(el)) found = el;
  }
  return found;
}

function intersects(range: Range, node: Node): boolean {
  try {
    return range.intersectsNode(node);
  } catch {
    return false;
  }
}

// The range holds a formula, or lies in one.
export function holdsFormula(range: Range): boolean {
  const common = range.commonAncestorContainer;
  if (formulaAround(common)) return true;
  if (common.nodeType !== Node.ELEMENT_NODE) return false;
  return Array.from((common as Element).querySelectorAll(FORMULA)).some((el) => intersects(range, el) && isFormula(el));
}

// The range widened to take in whole any formula its ends lie in.
function widened(range: Range): Range {
  const r = range.cloneRange();
  const start = formulaAround(r.startContainer);
  if (start) r.setStartBefore(start);
  const end = formulaAround(r.endContainer);
  if (end) r.setEndAfter(end);
  return r;
}

// Plain text laid out as the browser lays out a selection's text: a blank
// line around paragraphs, a line break around other blocks, tabs between
// table cells, white space collapsed outside preformatted text.
class TextOut {
  private out = "";
  private breaks = 0;

  text(s: string, pre: boolean): void {
    if (s === "") return;
    const t0 = pre ? s : s.replace(/[ \t\n\r\f]+/g, " ");
    // White space between blocks, or at the start of a line, is not text.
    if (!pre && t0 === " " && (this.breaks > 0 || this.out === "" || /[\n ]$/.test(this.out))) return;
    let t = t0;
    if (this.breaks > 0 && this.out !== "") {
      this.out = this.out.replace(/ +$/, "") + "\n".repeat(this.breaks);
    }
    this.breaks = 0;
    const lineStart = this.out === "" || this.out.endsWith("\n");
    if (!pre && (lineStart || this.out.endsWith(" "))) t = t.replace(/^ /, "");
    this.out += t;
  }

  lineBreak(): void {
    this.text("\n", true);
  }

  block(count: number): void {
    this.breaks = Math.max(this.breaks, count);
  }

  tab(): void {
    if (this.out !== "" && !this.out.endsWith("\n")) this.out += "\t";
  }

  toString(): string {
    return this.out.replace(/ +\n/g, "\n");
  }
}

const INLINE_DISPLAYS = new Set(["inline", "inline-block", "inline-flex", "inline-grid", "contents", "ruby"]);

function writeNode(node: Node, range: Range, out: TextOut): void {
  if (node.nodeType === Node.TEXT_NODE) {
    const t = node as Text;
    const from = t === range.startContainer ? range.startOffset : 0;
    const to = t === range.endContainer ? range.endOffset : t.length;
    const parent = t.parentElement;
    const ws = parent ? getComputedStyle(parent).whiteSpace : "normal";
    out.text(t.data.slice(from, to), ws.startsWith("pre") || ws === "break-spaces");
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const el = node as Element;
  const style = getComputedStyle(el);
  if (style.display === "none") return;
  const source = isFormula(el) ? formulaSource(el) : null;
  const block = !INLINE_DISPLAYS.has(style.display);
  const gap = el.localName === "p" ? 2 : 1;
  if (style.display === "table-cell") out.tab();
  else if (block) out.block(gap);
  if (source !== null) out.text(source, true);
  else if (el.localName === "br") out.lineBreak();
  else for (let c = el.firstChild; c; c = c.nextSibling) if (intersects(range, c)) writeNode(c, range, out);
  if (block && style.display !== "table-cell") out.block(gap);
}

// The selection's text. Without a formula in it, the browser's own text.
export function selectedText(range: Range, browserText: () => string): string {
  if (!holdsFormula(range)) return browserText();
  const r = widened(range);
  const out = new TextOut();
  const common = r.commonAncestorContainer;
  const outer = formulaAround(common);
  if (outer) out.text(formulaSource(outer) ?? "", true);
  else if (common.nodeType === Node.TEXT_NODE) writeNode(common, r, out);
  else for (let c = common.firstChild; c; c = c.nextSibling) if (intersects(r, c)) writeNode(c, r, out);
  return out.toString();
}

// The selected fragment as HTML, serialised in an inert document, each
// formula written as its TeX source.
export function rangeHtml(range: Range): string {
  const holder = document.implementation.createHTMLDocument("").createElement("div");
  holder.append(widened(range).cloneContents());
  for (const el of Array.from(holder.querySelectorAll(FORMULA))) {
    if (!holder.contains(el) || !isFormula(el)) continue;
    el.replaceWith(el.ownerDocument.createTextNode(formulaSource(el)!));
  }
  return holder.innerHTML;
}
