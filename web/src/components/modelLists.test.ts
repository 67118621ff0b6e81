import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchGeminiModels, fetchOpenRouterModels, parseGeminiModels, parseOpenRouterModels } from "./modelLists";

describe("parseOpenRouterModels", () => {
  it.each([
    ["no data", {}, []],
    ["not an object", "oops", []],
    ["data not a list", { data: { id: "x" } }, []],
    [
      "drops entries without id or name, sorts by name",
      {
        data: [
          { id: "b/two", name: "Beta" },
          { id: "", name: "No id" },
          { id: "no-name", name: "" },
          { id: "x" },
          null,
          { id: "a/one", name: "alpha" },
          { id: 7, name: "numeric id" },
        ],
      },
      [
        { id: "a/one", name: "alpha" },
        { id: "b/two", name: "Beta" },
      ],
    ],
  ])("%s", (_name, reply, list) => {
    expect(parseOpenRouterModels(reply)).toEqual(list);
  });
});

describe("parseGeminiModels", () => {
  it.each([
    ["no models", { error: { code: 400 } }, []],
    [
      "keeps generateContent models named models/…",
      {
        models: [
          { name: "models/embedding-001", displayName: "Embedding", supportedGenerationMethods: ["embedContent"] },
          { name: "models/gemini-2.0-flash", displayName: "Gemini 2.0 Flash", supportedGenerationMethods: ["generateContent"] },
          { name: "tunedModels/x", displayName: "Tuned", supportedGenerationMethods: ["generateContent"] },
          { name: "models/no-methods", displayName: "No methods" },
          { displayName: "No name", supportedGenerationMethods: ["generateContent"] },
          { name: "models/aqa", displayName: "", supportedGenerationMethods: ["countTokens", "generateContent"] },
        ],
      },
      [
        { name: "gemini-2.0-flash", displayName: "Gemini 2.0 Flash" },
        { name: "aqa", displayName: "models/aqa" },
      ],
    ],
  ])("%s", (_name, reply, list) => {
    expect(parseGeminiModels(reply)).toEqual(list);
  });
});

describe("fetching", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("sends the OpenRouter key as a bearer token and the Gemini key as a query parameter", async () => {
    const seen: Array<{ url: string; init?: RequestInit }> = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      seen.push({ url, init });
      return new Response(JSON.stringify({ data: [], models: [] }));
    });
    await fetchOpenRouterModels(" sk-or &x ");
    await fetchGeminiModels("AI za&b=c");
    expect(seen[0].url).toBe("https://openrouter.ai/api/v1/models");
    expect((seen[0].init?.headers as Record<string, string>).Authorization).toBe("Bearer  sk-or &x ");
    expect(seen[1].url).toBe("https://generativelanguage.googleapis.com/v1beta/models?key=AI+za%26b%3Dc");
  });

  it.each([
    ["network failure", () => Promise.reject(new TypeError("Failed to fetch"))],
    ["not JSON", async () => new Response("<html>502</html>", { status: 502 })],
  ])("%s gives an empty list", async (_name, impl) => {
    vi.stubGlobal("fetch", impl);
    expect(await fetchOpenRouterModels("k")).toEqual([]);
    expect(await fetchGeminiModels("k")).toEqual([]);
  });
});
