export { sanitizeHtml, sanitizeToFragment } from "./sanitize";
