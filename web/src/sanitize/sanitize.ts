// The one gate for untrusted HTML (answers, notes, pasted content).
//
// - `sanitizeToFragment(html, doc?)` gives a DocumentFragment owned by `doc`
//   (the page's document by default), ready to be inserted.
// - `sanitizeHtml(html)` gives the cleaned HTML text, for storing.
//
// Parsing happens only in an inert document (DOMPurify parses with DOMParser),
// so nothing in the input loads or runs before it has been cleaned. What stays
// is the allow-list below: text structure, tables, code and plot blocks, the
// editor's image wrappers with data:/blob: images, math as text and links to
// http, https and mailto. An image from anywhere else becomes a link to it.
import createDOMPurify, { type DOMPurify } from "dompurify";

const ALLOWED_TAGS = [
  "p", "br", "div", "span", "h1", "h2", "h3", "h4", "h5", "h6",
  "strong", "b", "em", "i", "u", "s", "del", "strike", "mark", "sub", "sup", "small",
  "code", "pre", "kbd", "blockquote", "hr",
  "ul", "ol", "li",
  "table", "thead", "tbody", "tfoot", "tr", "th", "td", "caption", "colgroup", "col",
  "a", "img",
  // Typeset math as KaTeX writes it: its HTML spans, the MathML copy for
  // assistive technology, and the few SVG shapes of stretchy symbols.
  "math", "semantics", "annotation", "mrow", "mi", "mo", "mn", "ms", "mtext", "mspace",
  "msup", "msub", "msubsup", "mfrac", "msqrt", "mroot", "mover", "munder", "munderover",
  "mtable", "mtr", "mtd", "mstyle", "mpadded", "mphantom", "menclose",
  "svg", "path", "line",
];

const ALLOWED_ATTR = [
  "class", "style", "title", "href", "src", "alt", "width", "height",
  "colspan", "rowspan", "start", "contenteditable", "draggable",
  "data-math", "data-config",
  "xmlns", "display", "encoding", "mathvariant", "stretchy", "fence", "separator", "lspace", "rspace",
  "minsize", "maxsize", "accent", "accentunder", "linethickness", "rowspacing", "columnspacing",
  "columnalign", "columnlines", "rowlines", "scriptlevel", "displaystyle", "mathcolor", "mathbackground",
  "depth", "voffset", "notation", "movablelimits", "symmetric", "largeop",
  "viewbox", "preserveaspectratio", "d", "x1", "y1", "x2", "y2", "stroke-width",
];

const LINK_SCHEME = /^(?:https?:|mailto:)/i;
const IMAGE_SOURCE = /^(?:data:image\/|blob:)/i;
const REMOTE_IMAGE = /^https?:/i;

// Inline style properties that notes use; everything else is dropped, so a
// note cannot cover the window or pull anything in through CSS.
const STYLE_PROPERTIES = new Set([
  "width", "height", "min-width", "max-width", "min-height", "max-height",
  "display", "pointer-events", "text-align", "vertical-align", "position",
  "color", "background-color", "font-weight", "font-style", "white-space",
  "text-decoration", "text-decoration-line", "text-decoration-color", "text-decoration-style",
  "text-decoration-thickness", "top", "left",
]);
const STYLE_PREFIXES = ["margin", "padding", "border"];
const DISPLAY_VALUES = new Set(["block", "inline", "inline-block", "none"]);
const UNSAFE_STYLE_VALUE = /[\\<>"'`@]|javascript:/i;
// Colour functions are the only functions a kept value may call.
const COLOUR_FUNCTION = /\b(?:rgba?|hsla?)\(/g;

let purifier: DOMPurify | null = null;

// The allow-list is read into the sanitiser once: given with each call, it
// would be read again every time (a formula of an answer is one call).
function getPurifier(): DOMPurify {
  if (!purifier) {
    const made = createDOMPurify(window);
    if (!made.isSupported) throw new Error("HTML sanitiser is not supported in this environment");
    made.setConfig({
      ALLOWED_TAGS,
      ALLOWED_ATTR,
      ALLOW_DATA_ATTR: false,
      ALLOW_ARIA_ATTR: true,
      // Only href and src are addresses; the other kept attributes are plain values.
      ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|blob:)/i,
      ADD_URI_SAFE_ATTR: ALLOWED_ATTR.filter((a) => a !== "href" && a !== "src"),
      RETURN_DOM_FRAGMENT: true,
    });
    purifier = made;
  }
  return purifier;
}

function keepStyleProperty(name: string, value: string): boolean {
  if (UNSAFE_STYLE_VALUE.test(value) || value.replace(COLOUR_FUNCTION, "").includes("(")) return false;
  if (name === "position") return value === "relative";
  if (name === "display") return DISPLAY_VALUES.has(value);
  if (!/^[a-z-]+$/.test(name)) return false;
  return STYLE_PROPERTIES.has(name) || STYLE_PREFIXES.some((p) => name.startsWith(p));
}

// Declarations are read by hand (the same way in every engine); any value
// that could reach outside (url(), escapes, comments) drops its declaration.
function cleanStyle(el: Element): void {
  const kept: string[] = [];
  for (const decl of (el.getAttribute("style") ?? "").split(";")) {
    const colon = decl.indexOf(":");
    if (colon < 0) continue;
    const name = decl.slice(0, colon).trim().toLowerCase();
    const value = decl.slice(colon + 1).trim();
    if (!name || !value || value.includes("/*")) continue;
    if (keepStyleProperty(name, value.toLowerCase())) kept.push(`${name}: ${value};`);
  }
  if (kept.length) el.setAttribute("style", kept.join(" "));
  else el.removeAttribute("style");
}

// What DOMPurify leaves is narrowed further: per-tag address rules, style
// properties, and the only values the editor's flags take.
function narrow(root: DocumentFragment): void {
  const doc = root.ownerDocument;
  for (const el of Array.from(root.querySelectorAll("*"))) {
    if (el.hasAttribute("style")) cleanStyle(el);
    for (const flag of ["contenteditable", "draggable"]) {
      const v = el.getAttribute(flag);
      if (v !== null && v.toLowerCase() !== "false") el.removeAttribute(flag);
    }
    const tag = el.localName;
    if (tag !== "a" && el.hasAttribute("href")) el.removeAttribute("href");
    if (tag !== "img" && el.hasAttribute("src")) el.removeAttribute("src");
    if (tag === "a") {
      const href = el.getAttribute("href");
      if (href !== null && !LINK_SCHEME.test(href.trim())) el.removeAttribute("href");
    } else if (tag === "img") {
      const src = (el.getAttribute("src") ?? "").trim();
      if (IMAGE_SOURCE.test(src)) continue;
      if (REMOTE_IMAGE.test(src)) {
        const link = doc.createElement("a");
        link.setAttribute("href", src);
        link.textContent = el.getAttribute("alt")?.trim() || src;
        el.replaceWith(link);
      } else {
        el.remove();
      }
    }
  }
}

function purify(html: string): DocumentFragment {
  const fragment = getPurifier().sanitize(html) as unknown as DocumentFragment;
  narrow(fragment);
  return fragment;
}

export function sanitizeToFragment(html: string, doc: Document = document): DocumentFragment {
  return doc.importNode(purify(html ?? ""), true);
}

export function sanitizeHtml(html: string): string {
  const fragment = purify(html ?? "");
  const holder = fragment.ownerDocument.createElement("div");
  holder.appendChild(fragment);
  return holder.innerHTML;
}
