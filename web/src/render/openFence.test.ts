import { describe, expect, it } from "vitest";
import { fenceIsClosed } from "./openFence";

describe("fenceIsClosed", () => {
  it.each([
    ["```plot\nx\n```", true],
    ["```plot\nx\n```  ", true],
    ["```plot\n```", true],
    ["````plot\nx\n`````", true],
    ["~~~plot\nx\n~~~", true],
    ["> ```plot\n> x\n> ```", true],
    ["```plot\r\nx\r\n```", true],
    ["    indented code", true],
    ["```plot", false],
    ["```plot\nx", false],
    ["```plot\nx\n``", false],
    ["````plot\nx\n```", false],
    ["```plot\nx\n~~~", false],
    ["```plot\nx\n``` y", false],
  ])("%j: %s", (source, closed) => expect(fenceIsClosed(source)).toBe(closed));
});
