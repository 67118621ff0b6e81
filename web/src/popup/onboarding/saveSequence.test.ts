import { describe, expect, it } from "vitest";
import { saveSequence, type OnboardingFields } from "./OnboardingView";

describe("onboarding save sequence", () => {
  const fields: OnboardingFields = {
    provider: "claude",
    claudeKey: "",
    geminiKey: "",
    geminiModel: "gemini-1.5-flash",
    openrouterKey: "",
    openrouterModel: "openai/gpt-4o",
  };
  it.each<[string, Partial<OnboardingFields>, Array<[string, Record<string, unknown>]>]>([
    [
      "only an OpenRouter key",
      { provider: "openrouter", openrouterKey: "  sk-or-1 " },
      [
        ["set_openrouter_key", { key: "sk-or-1" }],
        ["set_openrouter_model", { model: "openai/gpt-4o" }],
        ["set_active_provider", { provider: "openrouter" }],
      ],
    ],
    [
      "all three keys, blanks dropped",
      { provider: "gemini", claudeKey: "sk-ant", geminiKey: "AIza", geminiModel: "gemini-2.0-flash", openrouterKey: "or" },
      [
        ["set_claude_key", { key: "sk-ant" }],
        ["set_gemini_key", { key: "AIza" }],
        ["set_gemini_model", { model: "gemini-2.0-flash" }],
        ["set_openrouter_key", { key: "or" }],
        ["set_openrouter_model", { model: "openai/gpt-4o" }],
        ["set_active_provider", { provider: "gemini" }],
      ],
    ],
    ["a key of blanks saves nothing but the provider", { claudeKey: "   " }, [["set_active_provider", { provider: "claude" }]]],
  ])("%s", (_name, change, calls) => {
    expect(saveSequence({ ...fields, ...change })).toEqual(calls);
  });
});
