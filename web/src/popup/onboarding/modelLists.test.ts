import { describe, expect, it } from "vitest";
import { parseGeminiModels, parseOpenRouterModels } from "./modelLists";
import { saveSequence, type OnboardingFields } from "./OnboardingView";

describe("OpenRouter model list", () => {
  it.each<[string, unknown, Array<{ id: string; name: string }>]>([
    ["a refused key (no data)", { error: { message: "No auth" } }, []],
    ["not an object", "<html>", []],
    ["null", null, []],
    [
      "keeps entries with id and name, sorted by name",
      {
        data: [
          { id: "z/zeta", name: "Zeta" },
          { id: "a/alpha", name: "alpha" },
          { id: "", name: "Nameless id" },
          { id: "x/no-name" },
          { id: "m/mid", name: "" },
          "junk",
          { id: "b/beta", name: "Beta" },
        ],
      },
      [
        { id: "a/alpha", name: "alpha" },
        { id: "b/beta", name: "Beta" },
        { id: "z/zeta", name: "Zeta" },
      ],
    ],
  ])("%s", (_name, reply, expected) => {
    expect(parseOpenRouterModels(reply)).toEqual(expected);
  });
});

describe("Gemini model list", () => {
  it.each<[string, unknown, Array<{ name: string; displayName: string }>]>([
    ["no models", {}, []],
    [
      "keeps generateContent models, strips models/, falls back on the full name",
      {
        models: [
          { name: "models/embedding-001", displayName: "Embedding", supportedGenerationMethods: ["embedContent"] },
          { name: "models/gemini-2.0-flash", displayName: "Gemini 2.0 Flash", supportedGenerationMethods: ["generateContent"] },
          { name: "models/gemini-1.5-pro", displayName: "", supportedGenerationMethods: ["countTokens", "generateContent"] },
          { name: "tunedModels/x", displayName: "Tuned", supportedGenerationMethods: ["generateContent"] },
          { name: "models/no-methods", displayName: "No methods" },
          { displayName: "No name", supportedGenerationMethods: ["generateContent"] },
        ],
      },
      [
        { name: "gemini-2.0-flash", displayName: "Gemini 2.0 Flash" },
        { name: "gemini-1.5-pro", displayName: "models/gemini-1.5-pro" },
      ],
    ],
  ])("%s", (_name, reply, expected) => {
    expect(parseGeminiModels(reply)).toEqual(expected);
  });
});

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
