import { describe, expect, it } from "vitest";
import { providerOptions } from "./providerOptions";

describe("providerOptions", () => {
  it.each([
    ["gemini-1.5-flash", "openai/gpt-4o", "Gemini 1.5 Flash", "GPT 4o"],
    ["", "", "Gemini", "OpenRouter"],
    ["gemini-2.0-pro", "anthropic/CLAUDE-3.5-sonnet", "Gemini 2.0 Pro", "Claude 3.5 Sonnet"],
    ["gemini-pro", "meta-llama/llama-3-70b", "Gemini Pro", "Llama 3 70b"],
  ])("%s / %s", (gemini, openrouter, gLabel, oLabel) => {
    expect(providerOptions(gemini, openrouter).map((o) => o.label)).toEqual(["Claude 3.5 Sonnet", gLabel, oLabel]);
  });
});
