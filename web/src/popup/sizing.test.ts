import { describe, expect, it, vi } from "vitest";
import { popupSize, WindowSizer, type PopupSize, type SizingInput } from "./sizing";

const base: SizingInput = {
  view: "chat",
  imageCount: 0,
  inputHeight: 30,
  previewOpen: false,
  contentHeight: 0,
  answering: false,
  pastChatsOpen: false,
  composerMenuOpen: false,
  appliedHeight: 0,
};

describe("popupSize", () => {
  it.each<[string, Partial<SizingInput>, number, number]>([
    ["onboarding", { view: "onboarding" }, 530, 530],
    ["idle", { view: "idle" }, 180, 180],
    ["asking without images", { view: "asking" }, 98, 98],
    ["asking with one image", { view: "asking", imageCount: 1 }, 172, 172],
    ["asking, 12 images, 51 px input", { view: "asking", imageCount: 12, inputHeight: 51 }, 261, 261],
    ["asking, 8 images stay one row", { view: "asking", imageCount: 8 }, 172, 172],
    ["asking, 17 images", { view: "asking", imageCount: 17 }, 172 + 136, 172 + 136],
    ["asking with its menu open", { view: "asking", composerMenuOpen: true }, 98, 258],
    ["idle ignores a menu flag", { view: "idle", composerMenuOpen: true }, 180, 180],
    ["chat, 300 px content", { contentHeight: 300 }, 440, 440],
    ["chat, 305 px content rounds up", { contentHeight: 305 }, 480, 480],
    ["chat, 700 px content", { contentHeight: 700 }, 580, 580],
    ["chat, 20 px content", { contentHeight: 20 }, 200, 200],
    ["chat, 9 images add two rows", { contentHeight: 200, imageCount: 9 }, 480, 480],
    ["chat, 1 image adds one row", { contentHeight: 200, imageCount: 1 }, 440, 440],
    ["chat, 60 px input", { contentHeight: 200, inputHeight: 60 }, 400, 400],
    ["chat, answering keeps the applied height", { contentHeight: 20, answering: true, appliedHeight: 440 }, 440, 440],
    ["chat, answering before any size was applied", { contentHeight: 20, answering: true }, 200, 200],
    ["chat, idle again may shrink", { contentHeight: 20, appliedHeight: 440 }, 200, 200],
    ["past chats open in idle", { view: "idle", pastChatsOpen: true }, 500, 500],
    ["past chats open in chat", { pastChatsOpen: true, contentHeight: 700 }, 500, 500],
    ["preview in asking", { view: "asking", previewOpen: true }, 380, 380],
    ["preview in asking with the menu open", { view: "asking", previewOpen: true, composerMenuOpen: true }, 380, 380],
    ["preview in chat", { previewOpen: true, contentHeight: 20 }, 580, 580],
    ["preview in idle", { view: "idle", previewOpen: true }, 580, 580],
  ])("%s", (_name, input, height, windowHeight) => {
    expect(popupSize({ ...base, ...input })).toEqual({ height, windowHeight, width: 560 });
  });
});

describe("WindowSizer", () => {
  const size = (height: number, windowHeight = height): PopupSize => ({ height, windowHeight, width: 560 });

  function setup() {
    vi.useFakeTimers();
    const card: Array<[number, number]> = [];
    const resized: Array<[number, number]> = [];
    const sizer = new WindowSizer({
      setCardSize: (h, w) => card.push([h, w]),
      resizeWindow: (h, w) => resized.push([h, w]),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    return { sizer, card, resized };
  }

  it("sizes the window at once the first time", () => {
    const { sizer, card, resized } = setup();
    sizer.apply(size(98, 258));
    expect(card).toEqual([[98, 560]]);
    expect(resized).toEqual([[258, 560]]);
    expect(sizer.appliedHeight).toBe(258);
    vi.useRealTimers();
  });

  it("grows at once and shrinks 280 ms later", () => {
    const { sizer, card, resized } = setup();
    sizer.apply(size(180));
    sizer.apply(size(440));
    expect(resized).toEqual([
      [180, 560],
      [440, 560],
    ]);
    sizer.apply(size(180));
    expect(card.at(-1)).toEqual([180, 560]);
    expect(resized).toHaveLength(2);
    vi.advanceTimersByTime(279);
    expect(resized).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(resized.at(-1)).toEqual([180, 560]);
    expect(sizer.appliedHeight).toBe(180);
    vi.useRealTimers();
  });

  it("a grow within the 280 ms cancels the pending shrink", () => {
    const { sizer, resized } = setup();
    sizer.apply(size(440));
    sizer.apply(size(180));
    vi.advanceTimersByTime(100);
    sizer.apply(size(500));
    vi.advanceTimersByTime(1000);
    expect(resized).toEqual([
      [440, 560],
      [500, 560],
    ]);
    vi.useRealTimers();
  });

  it("a second shrink replaces the first and waits its own 280 ms", () => {
    const { sizer, resized } = setup();
    sizer.apply(size(500));
    sizer.apply(size(300));
    vi.advanceTimersByTime(200);
    sizer.apply(size(200));
    vi.advanceTimersByTime(200);
    expect(resized).toEqual([[500, 560]]);
    vi.advanceTimersByTime(80);
    expect(resized).toEqual([
      [500, 560],
      [200, 560],
    ]);
    vi.useRealTimers();
  });

  it("the same size again calls nothing", () => {
    const { sizer, resized } = setup();
    sizer.apply(size(440));
    sizer.apply(size(440));
    vi.advanceTimersByTime(1000);
    expect(resized).toEqual([[440, 560]]);
    vi.useRealTimers();
  });

  it("rounds the window height up to a whole pixel", () => {
    const { sizer, resized } = setup();
    sizer.apply(size(100.2));
    expect(resized).toEqual([[101, 560]]);
    vi.useRealTimers();
  });
});
