// Whether a fenced code block has its closing fence yet: a block still
// streaming in runs to the end of the text without one.
import type { Code, Root, RootContent } from "mdast";
import type { VFile } from "vfile";

const LINE_PREFIX = /^[\s>]*/;

// `source` is the block as written, from its opening fence on.
export function fenceIsClosed(source: string): boolean {
  const lines = source.split(/\r\n|\r|\n/);
  const opening = /^(`{3,}|~{3,})/.exec(lines[0].replace(LINE_PREFIX, ""));
  if (!opening) return true;
  if (lines.length < 2) return false;
  const last = lines[lines.length - 1].replace(LINE_PREFIX, "").trimEnd();
  const fence = opening[1];
  return last.length >= fence.length && [...last].every((c) => c === fence[0]);
}

// Remark step: a fenced block without its closing fence gets the attribute
// "data-open" on its code element.
export function remarkOpenFences() {
  return (tree: Root, file: VFile) => {
    const text = String(file.value ?? "");
    const visit = (node: Root | RootContent) => {
      if (node.type === "code") {
        const start = node.position?.start.offset;
        const end = node.position?.end.offset;
        if (start !== undefined && end !== undefined && !fenceIsClosed(text.slice(start, end))) {
          const code = node as Code;
          code.data = { ...code.data, hProperties: { ...code.data?.hProperties, dataOpen: "true" } };
        }
        return;
      }
      if ("children" in node) for (const child of node.children) visit(child);
    };
    visit(tree);
  };
}
