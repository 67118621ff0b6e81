// Edited note HTML back to Markdown. The HTML is parsed in an inert
// document, so nothing in it loads or runs.
function convert(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.nodeValue ?? "";
  if (node.nodeType !== Node.ELEMENT_NODE) return "";
  const el = node as Element;
  const inner = Array.from(el.childNodes).map(convert).join("");
  const tag = el.localName;
  switch (tag) {
    case "p":
      return inner ? `${inner}\n\n` : "\n";
    case "h1":
    case "h2":
    case "h3":
    case "h4":
    case "h5":
    case "h6":
      return `${"#".repeat(Number(tag[1]))} ${inner.trim()}\n\n`;
    case "strong":
    case "b":
      return `**${inner}**`;
    case "em":
    case "i":
      return `*${inner}*`;
    case "code":
      return el.parentElement?.localName === "pre" ? inner : `\`${inner}\``;
    case "pre":
      return `\`\`\`\n${inner.trim()}\n\`\`\`\n\n`;
    case "blockquote":
      return `${inner
        .trim()
        .split("\n")
        .map((l) => `> ${l}`)
        .join("\n")}\n\n`;
    case "ul":
    case "ol":
      return `${inner}\n`;
    case "li":
      return `${el.parentElement?.localName === "ol" ? "1. " : "* "}${inner.trim()}\n`;
    case "a":
      return `[${inner}](${el.getAttribute("href") ?? ""})`;
    case "br":
      return "\n";
    case "div":
      return inner ? `${inner}\n` : "\n";
    default:
      return inner;
  }
}

export function htmlToMarkdown(html: string | null | undefined): string {
  const doc = new DOMParser().parseFromString(html ?? "", "text/html");
  return Array.from(doc.body.childNodes)
    .map(convert)
    .join("")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
