import { afterEach, describe, expect, it, vi } from "vitest";
import type { PopupToast } from "./popupTypes";
import { createToastController } from "./toastController";

afterEach(() => vi.useRealTimers());

function setup() {
  vi.useFakeTimers();
  let shown: PopupToast | null = null;
  const controller = createToastController((t) => (shown = t), {
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return { controller, shown: () => shown };
}

describe("popup toast", () => {
  it("disappears after its duration", () => {
    const { controller, shown } = setup();
    controller.show("Saved", 3000);
    vi.advanceTimersByTime(2999);
    expect(shown()).toEqual({ message: "Saved" });
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });

  it("a save toast shown 2 s after the missing-key toast stays its full 3 s", () => {
    const { controller, shown } = setup();
    controller.show("API Key missing for Claude. Opening Settings...", 4000);
    vi.advanceTimersByTime(2000);
    controller.show("Saved to Physics", 3000);
    vi.advanceTimersByTime(2500);
    expect(shown()).toEqual({ message: "Saved to Physics" });
    vi.advanceTimersByTime(499);
    expect(shown()).toEqual({ message: "Saved to Physics" });
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });

  it("the same message shown again restarts its time", () => {
    const { controller, shown } = setup();
    controller.show("Saved", 3000);
    vi.advanceTimersByTime(2000);
    controller.show("Saved", 3000);
    vi.advanceTimersByTime(2000);
    expect(shown()).toEqual({ message: "Saved" });
  });
});
