export type WindowKind = "main" | "overlay" | "notebook";

export type LabelReading = { ok: true; label: string } | { ok: false; error: unknown };

// The window's label decides; when it cannot be read, or names none of the
// three windows, the page address does ("overlay" is tested first).
export function chooseWindowKind(label: LabelReading, fragment: string, address: string): WindowKind {
  if (label.ok) {
    if (label.label === "overlay" || label.label === "notebook" || label.label === "main") return label.label;
  } else {
    console.error("Error getting webview label:", label.error);
  }
  const hash = fragment ?? "";
  const href = address ?? "";
  if (hash.includes("overlay") || href.includes("overlay")) return "overlay";
  if (hash.includes("notebook") || href.includes("notebook")) return "notebook";
  return "main";
}
