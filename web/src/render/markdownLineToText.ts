import { mapInlineLinks } from "./inlineLink";

// One Markdown line reduced to plain text (titles, previews).
export function markdownLineToText(line: string | null | undefined): string {
  if (!line) return "";
  const unwrapped = line
    .replace(/<[^>]*>/g, "")
    .replace(/^#+\s+/, "")
    .replace(/^\s*[-*+]\s+/, "")
    .replace(/^\s*\d+\.\s+/, "")
    .replace(/\*\*\*([^*]+)\*\*\*/g, "$1")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/\*([^*]+)\*/g, "$1")
    .replace(/___([^_]+)___/g, "$1")
    .replace(/__([^_]+)__/g, "$1")
    .replace(/_([^_]+)_/g, "$1")
    .replace(/`([^`]+)`/g, "$1");
  return mapInlineLinks(unwrapped, (link) => unwrapped.slice(link.textStart, link.textEnd))
    .replace(/\s+/g, " ")
    .trim();
}
