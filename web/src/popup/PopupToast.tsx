import { AnimatePresence, motion } from "motion/react";
import { useEffect, useMemo, useState } from "react";
import type { PopupToast } from "./popupTypes";
import { createToastController } from "./toastController";

export interface ToastApi {
  current: PopupToast | null;
  show: (message: string, durationMs: number) => void;
  hide: () => void;
}

export function useToast(): ToastApi {
  const [current, setCurrent] = useState<PopupToast | null>(null);
  const controller = useMemo(
    () =>
      createToastController(setCurrent, {
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      }),
    [],
  );
  useEffect(() => controller.dispose, [controller]);
  return useMemo(() => ({ current, show: controller.show, hide: controller.hide }), [current, controller]);
}

export function PopupToastView({ toast }: { toast: PopupToast | null }) {
  return (
    <AnimatePresence>
      {toast && (
        <motion.div
          key={toast.message}
          className="popup-toast"
          role="status"
          initial={{ opacity: 0, y: -20, scale: 0.9, x: "-50%" }}
          animate={{ opacity: 1, y: 0, scale: 1, x: "-50%" }}
          exit={{ opacity: 0, y: -10, scale: 0.9, x: "-50%" }}
          transition={{ type: "spring", damping: 25, stiffness: 300 }}
        >
          <span className="popup-toast-tick">✓</span>
          <span className="popup-toast-message">{toast.message}</span>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
