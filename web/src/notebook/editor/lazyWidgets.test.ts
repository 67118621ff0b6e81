import { describe, expect, it } from "vitest";
import { blocksNearBand, type Box } from "./lazyWidgets";

// Blocks from their heights, stacked from y = 0.
function stack(heights: number[]): Box[] {
  let y = 0;
  return heights.map((h) => {
    const b = { top: y, bottom: y + h };
    y += h;
    return b;
  });
}

describe("blocksNearBand", () => {
  const band = { top: 0, bottom: 900 };
  const cases: Array<[string, Box[], Box, number, [number, number]]> = [
    ["no blocks", [], band, 0, [0, 0]],
    ["the first screen of a long note", stack(Array(200).fill(300)), band, 0, [0, 4]],
    ["scrolled to the middle", stack(Array(200).fill(300)), { top: 30000, bottom: 30900 }, 0, [99, 104]],
    ["the margin takes in the neighbours", stack(Array(200).fill(300)), { top: 30000, bottom: 30900 }, 300, [98, 105]],
    ["scrolled past the end", stack(Array(10).fill(50)), { top: 1000, bottom: 1900 }, 0, [10, 10]],
    // A freshly loaded note: ten blocks laid out, the rest not yet (no height)
    // and all at the place where the laid-out ones end.
    ["blocks not laid out below the screen", stack([...Array(10).fill(331), ...Array(200).fill(0)]), band, 0, [0, 3]],
    ["blocks not laid out inside the screen", stack([100, 100, ...Array(200).fill(0)]), band, 0, [0, 202]],
  ];
  it.each(cases)("%s", (_name, boxes, b, margin, expected) => {
    const asked = new Set<number>();
    const range = blocksNearBand(boxes.length, (i) => (asked.add(i), boxes[i]), b, margin);
    expect(range).toEqual(expected);
    // Only the blocks found and a search's worth of others are asked.
    expect(asked.size).toBeLessThanOrEqual(range[1] - range[0] + 2 * Math.ceil(Math.log2(boxes.length + 1)) + 1);
  });
});
