import type { ProviderOption } from "../components/chatTypes";

const capitalise = (part: string) => (part ? part[0].toUpperCase() + part.slice(1) : part);

// "gemini-1.5-flash" -> "Gemini 1.5 Flash"
export function geminiLabel(model: string): string {
  if (!model) return "Gemini";
  return model.split("-").map(capitalise).join(" ");
}

// "openai/gpt-4o" -> "GPT 4o"
export function openrouterLabel(model: string): string {
  if (!model) return "OpenRouter";
  const name = model.slice(model.lastIndexOf("/") + 1);
  return name
    .split("-")
    .map((part) => {
      const lower = part.toLowerCase();
      if (lower === "gpt") return "GPT";
      if (lower === "claude") return "Claude";
      return capitalise(part);
    })
    .join(" ");
}

export function providerOptions(geminiModel: string, openrouterModel: string): ProviderOption[] {
  return [
    { id: "claude", label: "Claude 3.5 Sonnet" },
    { id: "gemini", label: geminiLabel(geminiModel) },
    { id: "openrouter", label: openrouterLabel(openrouterModel) },
  ];
}
