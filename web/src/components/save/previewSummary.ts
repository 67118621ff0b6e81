import { markdownLineToText } from "../../render";

const SUMMARY_LENGTH = 120;

// The one-line summary of a saved preview: its first two non-blank lines as
// plain text.
export function previewSummary(markdown: string): string {
  const lines = markdown
    .split("\n")
    .map((line) => markdownLineToText(line))
    .filter((line) => line.trim() !== "");
  const summary = lines.slice(0, 2).join(" ").slice(0, SUMMARY_LENGTH);
  return summary || "Empty note";
}
