import type { Provider } from "../popup/settings";

export interface ProviderOption {
  id: Provider;
  label: string;
}

const capitalise = (part: string) => part.charAt(0).toUpperCase() + part.slice(1);

export function geminiLabel(model: string): string {
  return model ? model.split("-").map(capitalise).join(" ") : "Gemini";
}

export function openrouterLabel(model: string): string {
  if (!model) return "OpenRouter";
  const name = model.slice(model.lastIndexOf("/") + 1);
  return name
    .split("-")
    .map((p) => (p.toLowerCase() === "gpt" ? "GPT" : p.toLowerCase() === "claude" ? "Claude" : capitalise(p)))
    .join(" ");
}

export function providerOptions(geminiModel: string, openrouterModel: string): ProviderOption[] {
  return [
    { id: "claude", label: "Claude 3.5 Sonnet" },
    { id: "gemini", label: geminiLabel(geminiModel) },
    { id: "openrouter", label: openrouterLabel(openrouterModel) },
  ];
}
