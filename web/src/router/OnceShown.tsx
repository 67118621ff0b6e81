import { useEffect, useState, type ReactNode } from "react";

// A one-time signal that a hidden window's view is needed now; it stays
// fired, so a listener that comes later hears it too.
export interface Wake {
  fire(): void;
  on(fn: () => void): () => void;
}

export function createWake(): Wake {
  let fired = false;
  const listeners = new Set<() => void>();
  return {
    fire() {
      if (fired) return;
      fired = true;
      for (const fn of [...listeners]) fn();
      listeners.clear();
    },
    on(fn) {
      if (fired) {
        fn();
        return () => {};
      }
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

// Renders its children from the moment the page is first visible on, or
// `wake` fires, and keeps them when the window is hidden again. A window
// created hidden thus loads and mounts its view only when it is needed; what
// is sent to it meanwhile is held for the view (holdEarlyEvents), and what
// the view reads at its start it reads then, fresh.
export function OnceShown({ children, wake }: { children: ReactNode; wake?: Wake }) {
  const [shown, setShown] = useState(() => !document.hidden);
  useEffect(() => {
    if (shown) return;
    const show = () => setShown(true);
    const dropWake = wake?.on(show);
    const onVisibility = () => {
      if (!document.hidden) show();
    };
    document.addEventListener("visibilitychange", onVisibility);
    onVisibility();
    return () => {
      dropWake?.();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [shown, wake]);
  return shown ? <>{children}</> : null;
}
