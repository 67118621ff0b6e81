// Addresses in converted Markdown: a scheme outside this list empties the
// address; an address without a scheme stays as written. The scheme is read
// the way a browser reads it: tabs and line breaks anywhere are dropped, and
// control characters and blanks at either end ("java\tscript:" is
// javascript:).
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const ALLOWED_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);
const IGNORED_ANYWHERE = /[\t\n\r]/g;
// eslint-disable-next-line no-control-regex
const IGNORED_AT_ENDS = /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g;

export function safeMarkdownUrl(url: string): string {
  const m = SCHEME.exec(url.replace(IGNORED_ANYWHERE, "").replace(IGNORED_AT_ENDS, ""));
  if (!m) return url;
  return ALLOWED_SCHEMES.has(m[1].toLowerCase()) ? url : "";
}
