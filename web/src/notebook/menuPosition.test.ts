import { describe, expect, it } from "vitest";
import { menuPosition } from "./menuPosition";

const WIN = { width: 1000, height: 700 };
const MENU = { width: 200, height: 220 };

describe("menuPosition", () => {
  it.each([
    ["under the button, right edges lined up", { top: 100, bottom: 122, right: 420 }, MENU, { top: 126, left: 220 }],
    ["above the button near the window's bottom", { top: 600, bottom: 622, right: 420 }, MENU, { top: 376, left: 220 }],
    ["kept inside the left edge", { top: 100, bottom: 122, right: 150 }, MENU, { top: 126, left: 8 }],
    ["kept inside the right edge", { top: 100, bottom: 122, right: 1200 }, MENU, { top: 126, left: 792 }],
    ["as low as the window allows when it fits neither below nor above", { top: 200, bottom: 222, right: 420 }, { width: 200, height: 600 }, { top: 92, left: 220 }],
  ])("%s", (_name, button, menu, expected) => {
    expect(menuPosition(button, menu, WIN)).toEqual(expected);
  });
});
