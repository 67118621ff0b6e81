// Bold markers around a replaced passage of an answer's Markdown: a model's
// stray asterisks trimmed, unbalanced pairs on a line repaired.

// Trims bold markers a model put around a replacement that the original
// passage did not have.
export function trimBoldMarkers(typed: string, old: string): string {
  let t = typed;
  if (!old.startsWith("*")) t = t.replace(/^\*{1,2}(?=[^\s*])/, "");
  if (!old.endsWith("*")) t = t.replace(/(?<=[^\s*])\*{1,2}$/, "");
  return t;
}

export function repairBoldMarkers(text: string): string {
  return text
    .split("\n")
    .map((line) => {
      const count = line.split("**").length - 1;
      if (count % 2 === 0) return line;
      const m = /^(\s*(?:(?:\d+\.|[*+-])\s*)?)\*\*([^*:]+):(.*)$/.exec(line);
      if (m) return `${m[1]}**${m[2].trim()}**: ${m[3].trim()}`;
      return line.split("**").join("");
    })
    .join("\n");
}

// Repairs only the replaced passage: the lines it touches inside
// prefix + replacement + suffix, so a stray marker elsewhere in the answer
// stays as the model wrote it.
export function repairReplacedPassage(prefix: string, replacement: string, suffix: string): string {
  const lineStart = prefix.lastIndexOf("\n") + 1;
  const nl = suffix.indexOf("\n");
  const lineEnd = nl < 0 ? suffix.length : nl;
  const before = prefix.slice(0, lineStart);
  const after = suffix.slice(lineEnd);
  const touched = prefix.slice(lineStart) + replacement + suffix.slice(0, lineEnd);
  return before + repairBoldMarkers(touched) + after;
}
