// Addresses in converted Markdown: a scheme outside this list empties the
// address; an address without a scheme stays as written.
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const ALLOWED_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);

export function safeMarkdownUrl(url: string): string {
  const m = SCHEME.exec(url.trim());
  if (!m) return url;
  return ALLOWED_SCHEMES.has(m[1].toLowerCase()) ? url : "";
}
