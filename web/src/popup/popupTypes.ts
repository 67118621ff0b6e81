export type PopupView = "hidden" | "onboarding" | "idle" | "asking" | "chat";

export interface PopupToast {
  message: string;
}
