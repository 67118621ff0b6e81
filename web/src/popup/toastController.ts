import type { PopupToast } from "./popupTypes";

export interface ToastTimers {
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

// One toast at a time. Showing a toast replaces the one on screen and gives
// the new one its own full duration: the replaced toast's end is cancelled,
// and an end that fires anyway only removes the toast it belongs to.
export function createToastController(onChange: (toast: PopupToast | null) => void, timers: ToastTimers) {
  let current: { toast: PopupToast; serial: number } | null = null;
  let timer: unknown = null;
  let serial = 0;
  const clear = () => {
    if (timer !== null) timers.clearTimer(timer);
    timer = null;
  };
  return {
    show(message: string, durationMs: number) {
      clear();
      const mine = ++serial;
      current = { toast: { message }, serial: mine };
      onChange(current.toast);
      timer = timers.setTimer(() => {
        if (current?.serial !== mine) return;
        current = null;
        timer = null;
        onChange(null);
      }, durationMs);
    },
    hide() {
      clear();
      if (current) {
        current = null;
        onChange(null);
      }
    },
    dispose: clear,
  };
}
