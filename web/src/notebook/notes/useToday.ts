import { useEffect, useState } from "react";
import { localMidnight } from "./dates";

// The start of the current local day, moving on at midnight: "Today",
// "Yesterday" and the card times follow the clock, not only list changes.
// A sleeping machine or a hidden window may run the timer late, so the day
// is also checked when the window comes back.
export function useToday(): number {
  const [today, setToday] = useState(() => localMidnight(Date.now()));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      const now = Date.now();
      setToday(localMidnight(now));
      timer = setTimeout(check, localMidnight(now, -1) - now);
    };
    check();
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, []);
  return today;
}
