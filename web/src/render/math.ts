// TeX to typeset math for the answer renderer. A formula KaTeX rejects is
// typeset again leniently, which shows its source in red with the error as
// tooltip; should that fail too, the same red source is shown. KaTeX's markup
// passes the one sanitiser before it becomes DOM, and each formula is typeset
// once: a streaming answer re-renders often, its formulas rarely change.
import type { Element, ElementContent, Root } from "hast";
import { fromDom } from "hast-util-from-dom";
import katex from "katex";
import { sanitizeToFragment } from "../sanitize";

const ERROR_COLOR = "#cc0000";
const CACHE_LIMIT = 500;
const cache = new Map<string, ElementContent[]>();

function typeset(tex: string, displayMode: boolean): { html: string } | { error: unknown } {
  try {
    return { html: katex.renderToString(tex, { displayMode, throwOnError: true }) };
  } catch (error) {
    try {
      return { html: katex.renderToString(tex, { displayMode, strict: "ignore", throwOnError: false }) };
    } catch {
      return { error };
    }
  }
}

function errorSpan(tex: string, error: unknown): Element {
  return {
    type: "element",
    tagName: "span",
    properties: { className: ["katex-error"], style: `color:${ERROR_COLOR}`, title: String(error) },
    children: [{ type: "text", value: tex }],
  };
}

export function renderMath(tex: string, displayMode: boolean): ElementContent[] {
  const key = `${displayMode ? "D" : "I"}${tex}`;
  const hit = cache.get(key);
  if (hit) {
    // Most recently used last: the half-typed formulas of a stream go first.
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  let nodes: ElementContent[];
  const result = typeset(tex, displayMode);
  if ("error" in result) nodes = [errorSpan(tex, result.error)];
  else nodes = (fromDom(sanitizeToFragment(result.html)) as Root).children as ElementContent[];
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(key, nodes);
  return nodes;
}

function textOf(node: ElementContent | Root): string {
  if (node.type === "text") return node.value;
  if ("children" in node) return (node.children as ElementContent[]).map(textOf).join("");
  return "";
}

function classesOf(el: Element): string[] {
  const c = el.properties?.className;
  return Array.isArray(c) ? c.map(String) : [];
}

// Rehype step for the math nodes of remark-math: inline math, display math
// and ```math blocks.
export function rehypeMath() {
  return (tree: Root) => {
    const visit = (parent: Root | Element) => {
      const children = parent.children as ElementContent[];
      for (let i = 0; i < children.length; i++) {
        const node = children[i];
        if (node.type !== "element") continue;
        const classes = classesOf(node);
        const languageMath = classes.includes("language-math");
        const display = classes.includes("math-display");
        const inline = classes.includes("math-inline");
        if (node.tagName === "pre" && node.children.length === 1) {
          const code = node.children[0];
          if (code.type === "element" && code.tagName === "code" && classesOf(code).includes("language-math")) {
            const rendered = renderMath(textOf(code), true);
            children.splice(i, 1, ...rendered);
            i += rendered.length - 1;
            continue;
          }
        }
        if (languageMath || display || inline) {
          const rendered = renderMath(textOf(node), display);
          children.splice(i, 1, ...rendered);
          i += rendered.length - 1;
          continue;
        }
        visit(node);
      }
    };
    visit(tree);
  };
}
