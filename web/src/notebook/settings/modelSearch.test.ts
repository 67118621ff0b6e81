import { describe, expect, it } from "vitest";
import { filterModels } from "./modelSearch";

const models = Array.from({ length: 60 }, (_, i) => ({ id: `vendor/model-${i}`, name: `Model ${i}` }));
const fields = (m: { id: string; name: string }) => [m.name, m.id];

describe("filterModels", () => {
  it.each([
    ["empty search keeps the first 50", "", 50, "vendor/model-0"],
    ["matches the label in any case", "MODEL 5", 11, "vendor/model-5"],
    ["matches the id", "VENDOR/model-59", 1, "vendor/model-59"],
    ["nothing matches", "gpt", 0, undefined],
  ])("%s", (_name, search, count, first) => {
    const out = filterModels(models, search, fields);
    expect(out.length).toBe(count);
    expect(out[0]?.id).toBe(first);
  });
});
