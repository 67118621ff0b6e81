import type { PopupView } from "./popupTypes";

export const POPUP_WIDTH = 560;
export const PAST_CHATS_HEIGHT = 500;
export const SHRINK_DELAY_MS = 280;
export const IMAGES_PER_ROW = 8;
export const IMAGE_ROW_HEIGHT = 68;
export const MENU_ROOM = 160;

export const VIEW_HEIGHTS = {
  onboarding: 530,
  idle: 180,
  asking_no_shot: 98,
  asking_with_shot: 172,
} as const;

export interface SizingInput {
  view: Exclude<PopupView, "hidden">;
  imageCount: number;
  inputHeight: number;
  previewOpen: boolean;
  contentHeight: number;
  answering: boolean;
  pastChatsOpen: boolean;
  composerMenuOpen: boolean;
  // The last window height applied, 0 before the first.
  appliedHeight: number;
}

export interface PopupSize {
  // The card's height (--win-h), the native window's height, the width.
  height: number;
  windowHeight: number;
  width: number;
}

function chatHeight(i: SizingInput): number {
  let s = i.contentHeight + 136;
  if (i.imageCount > 0) s += IMAGE_ROW_HEIGHT * Math.ceil(i.imageCount / IMAGES_PER_ROW);
  if (i.inputHeight > 30) s += i.inputHeight - 30;
  s = Math.ceil(s / 40) * 40;
  s = Math.min(580, Math.max(200, s));
  if (i.answering && i.appliedHeight > 0) s = Math.max(s, i.appliedHeight);
  return s;
}

export function popupSize(i: SizingInput): PopupSize {
  let height: number;
  if (i.view === "asking") height = i.imageCount > 0 ? VIEW_HEIGHTS.asking_with_shot : VIEW_HEIGHTS.asking_no_shot;
  else if (i.view === "chat") height = 0;
  else height = VIEW_HEIGHTS[i.view];

  if (i.pastChatsOpen) height = PAST_CHATS_HEIGHT;
  else if (i.view === "chat") height = chatHeight(i);

  if (i.view === "asking") {
    if (i.inputHeight > 30) height += i.inputHeight - 30;
    if (i.imageCount > IMAGES_PER_ROW) height += IMAGE_ROW_HEIGHT * Math.floor((i.imageCount - 1) / IMAGES_PER_ROW);
  }

  let windowHeight = height + (i.view === "asking" && i.composerMenuOpen ? MENU_ROOM : 0);

  if (i.previewOpen) {
    height = Math.max(height, i.view === "asking" ? 380 : 580);
    windowHeight = height;
  }
  return { height, windowHeight, width: POPUP_WIDTH };
}

export interface SizerDeps {
  setCardSize: (height: number, width: number) => void;
  resizeWindow: (height: number, width: number) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

// Applies sizes to the native window: the card follows at once, the window
// grows at once and shrinks only once the content has settled.
export class WindowSizer {
  private applied: { height: number; width: number } | null = null;
  private pending: unknown = null;

  constructor(private readonly deps: SizerDeps) {}

  get appliedHeight(): number {
    return this.applied?.height ?? 0;
  }

  apply(size: PopupSize): void {
    const windowHeight = Math.max(0, Math.ceil(size.windowHeight));
    const width = Math.max(0, Math.ceil(size.width));
    if (!this.applied) {
      this.deps.setCardSize(size.height, width);
      this.deps.resizeWindow(windowHeight, width);
      this.applied = { height: windowHeight, width };
      return;
    }
    this.cancel();
    this.deps.setCardSize(size.height, width);
    const applied = this.applied;
    if (windowHeight > applied.height || width > applied.width) {
      const grown = { height: Math.max(applied.height, windowHeight), width: Math.max(applied.width, width) };
      this.deps.resizeWindow(grown.height, grown.width);
      this.applied = grown;
    }
    if (windowHeight < this.applied.height || width < this.applied.width) {
      this.pending = this.deps.setTimer(() => {
        this.pending = null;
        this.deps.resizeWindow(windowHeight, width);
        this.applied = { height: windowHeight, width };
      }, SHRINK_DELAY_MS);
    }
  }

  cancel(): void {
    if (this.pending !== null) this.deps.clearTimer(this.pending);
    this.pending = null;
  }
}
