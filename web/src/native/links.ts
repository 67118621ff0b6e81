// Link handling of every page: a plain left click on a link that opens in a
// new window, or a left click with Ctrl or Shift held, on an http, https,
// mailto or tel link goes to the system's default handler instead of the view.
import { isInsideShell, openUrl } from "./index";

const OPENABLE = /^(https?:|mailto:|tel:)/i;

export function linkToOpen(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
  const target = event.target as Element | null;
  const anchor = target && typeof target.closest === "function" ? target.closest("a") : null;
  if (!anchor) return null;
  const href = anchor.href;
  if (!href || !OPENABLE.test(href)) return null;
  const newWindow = anchor.target === "_blank";
  if (!newWindow && !event.ctrlKey && !event.shiftKey) return null;
  return href;
}

export function installLinkHandling(target: Window = window): () => void {
  const onClick = (event: MouseEvent) => {
    const url = linkToOpen(event);
    if (!url) return;
    event.preventDefault();
    if (!isInsideShell()) return;
    openUrl(url).catch((err) => console.error("Failed to open link:", err));
  };
  target.addEventListener("click", onClick);
  return () => target.removeEventListener("click", onClick);
}
