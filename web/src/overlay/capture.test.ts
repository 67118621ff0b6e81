import { describe, expect, it } from "vitest";
import { spanRect, toPhysical } from "./capture";

describe("capture rectangle", () => {
  it("is the same whichever way it is dragged", () => {
    expect(spanRect({ x: 300, y: 200 }, { x: 100, y: 50 })).toEqual({ x: 100, y: 50, w: 200, h: 150 });
    expect(spanRect({ x: 100, y: 50 }, { x: 300, y: 200 })).toEqual({ x: 100, y: 50, w: 200, h: 150 });
  });

  it("scales to physical pixels, each value rounded on its own", () => {
    expect(toPhysical({ x: 101, y: 33, w: 201, h: 99 }, 1.5)).toEqual({ x: 152, y: 50, width: 302, height: 149 });
    expect(toPhysical({ x: 101, y: 33, w: 201, h: 99 }, 1)).toEqual({ x: 101, y: 33, width: 201, height: 99 });
    expect(toPhysical({ x: 10, y: 10, w: 20, h: 20 }, 0)).toEqual({ x: 10, y: 10, width: 20, height: 20 });
    expect(toPhysical({ x: 10, y: 10, w: 20, h: 20 }, undefined)).toEqual({ x: 10, y: 10, width: 20, height: 20 });
  });
});
