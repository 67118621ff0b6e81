import { describe, expect, it } from "vitest";
import { geminiLabel, openrouterLabel, providerOptions } from "./providerOptions";

describe("provider labels", () => {
  it.each([
    ["gemini-1.5-flash", "Gemini 1.5 Flash"],
    ["gemini-2.0-flash-exp", "Gemini 2.0 Flash Exp"],
    ["", "Gemini"],
  ])("Gemini model %j reads %j", (model, label) => expect(geminiLabel(model)).toBe(label));

  it.each([
    ["openai/gpt-4o", "GPT 4o"],
    ["anthropic/claude-3.5-sonnet", "Claude 3.5 Sonnet"],
    ["meta-llama/llama-3-70b-instruct", "Llama 3 70b Instruct"],
    ["OpenAI/GPT-4o-mini", "GPT 4o Mini"],
    ["mistral", "Mistral"],
    ["a/b/c-claude", "C Claude"],
    ["", "OpenRouter"],
  ])("OpenRouter model %j reads %j", (model, label) => expect(openrouterLabel(model)).toBe(label));

  it("lists the three providers in order with Claude fixed", () => {
    expect(providerOptions("gemini-1.5-pro", "openai/gpt-4o")).toEqual([
      { id: "claude", label: "Claude 3.5 Sonnet" },
      { id: "gemini", label: "Gemini 1.5 Pro" },
      { id: "openrouter", label: "GPT 4o" },
    ]);
  });
});
