// The interface typeface comes from a public web-font service. It is loaded
// as a stylesheet that never blocks the first paint: a stylesheet for another
// medium does not hold rendering, and it is switched on once it has arrived.
// Without the service the text stays in the next face of --f.
export const TYPEFACE_STYLESHEET = "https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&display=swap";

export function loadTypeface(doc: Document = document): HTMLLinkElement {
  const existing = doc.head.querySelector<HTMLLinkElement>("link[data-typeface]");
  if (existing) return existing;
  const link = doc.createElement("link");
  link.rel = "stylesheet";
  link.href = TYPEFACE_STYLESHEET;
  link.media = "print";
  link.dataset.typeface = "";
  link.addEventListener("load", () => {
    link.media = "all";
  });
  doc.head.append(link);
  return link;
}
