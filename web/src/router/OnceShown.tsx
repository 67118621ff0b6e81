import { useEffect, useState, type ReactNode } from "react";

// Renders its children from the moment the page is first visible on, and
// keeps them when the window is hidden again. A window created hidden thus
// loads and mounts its view only when the user first sees it; what is sent
// to it meanwhile is held for the view (holdEarlyEvents), and what the view
// reads at its start it reads then, fresh.
export function OnceShown({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(() => !document.hidden);
  useEffect(() => {
    if (shown) return;
    const check = () => {
      if (!document.hidden) setShown(true);
    };
    document.addEventListener("visibilitychange", check);
    check();
    return () => document.removeEventListener("visibilitychange", check);
  }, [shown]);
  return shown ? <>{children}</> : null;
}
