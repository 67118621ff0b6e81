import { describe, expect, it } from "vitest";
import { GEMINI_FALLBACK, offeredModels, OPENROUTER_FALLBACK, shownModel, type ModelOption } from "./modelOptions";

const fetched: ModelOption[] = [
  { value: "x-ai/grok", label: "Grok" },
  { value: "openai/o1", label: "o1" },
];

describe("the model a select shows and saves", () => {
  it.each([
    ["a fetched list without the chosen model", fetched, "openai/gpt-4o", "x-ai/grok"],
    ["a fetched list with it", fetched, "openai/o1", "openai/o1"],
    ["a later empty list after a fetched one chose", [], "x-ai/grok", "openai/gpt-4o"],
    ["an empty list with a fallback model chosen", [], "anthropic/claude-3.5-sonnet", "anthropic/claude-3.5-sonnet"],
  ] as const)("%s", (_case, list, chosen, shown) => {
    expect(shownModel(offeredModels([...list], OPENROUTER_FALLBACK), chosen)).toBe(shown);
  });

  it("the Gemini fallback goes back to its first entry", () => {
    expect(shownModel(offeredModels([], GEMINI_FALLBACK), "gemini-2.5-pro")).toBe("gemini-1.5-flash");
  });
});
