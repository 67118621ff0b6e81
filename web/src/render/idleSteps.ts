// Runs steps one per idle moment of the page (or, where the page has no idle
// callbacks, one per short timer), so that none of them lengthens a task the
// user is waiting on. A step that returns a promise has the next one wait
// until it settles.
export function runWhenIdle(steps: Array<() => unknown>): void {
  if (typeof window === "undefined") return;
  const later = (fn: () => void) =>
    typeof window.requestIdleCallback === "function"
      ? window.requestIdleCallback(fn, { timeout: 3000 })
      : window.setTimeout(fn, 30);
  const next = (i: number) => {
    if (i >= steps.length) return;
    later(() => {
      let after: unknown;
      try {
        after = steps[i]();
      } catch (err) {
        console.error("An idle step failed:", err);
      }
      if (after instanceof Promise) {
        after.catch((err) => console.error("An idle step failed:", err)).finally(() => next(i + 1));
      } else {
        next(i + 1);
      }
    });
  };
  next(0);
}
