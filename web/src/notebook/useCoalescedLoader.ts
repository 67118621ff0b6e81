import { useEffect, useMemo, useRef } from "react";
import { coalescedLoader, type CoalescedLoader } from "./coalescedLoad";

// A coalesced loader that lives as long as the view using it: on unmount a
// pending or queued fetch is dropped, and later calls do nothing.
export function useCoalescedLoader(run: () => Promise<void>): Pick<CoalescedLoader, "request" | "load"> {
  const runRef = useRef(run);
  runRef.current = run;
  const loader = useRef<CoalescedLoader | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      loader.current?.dispose();
      loader.current = null;
    };
  }, []);
  return useMemo(() => {
    const get = () => {
      if (!alive.current) return null;
      loader.current ??= coalescedLoader(() => runRef.current());
      return loader.current;
    };
    return { request: () => get()?.request(), load: () => get()?.load() ?? Promise.resolve() };
  }, []);
}
