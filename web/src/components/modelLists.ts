// The two provider model lists, asked for by the page itself (onboarding and
// settings). Any failure — network, refused key, a reply that is not JSON —
// gives an empty list; the status code is not examined.

export interface OpenRouterModel {
  id: string;
  name: string;
}

export interface GeminiModel {
  name: string;
  displayName: string;
}

export const OPENROUTER_MODELS_URL = "https://openrouter.ai/api/v1/models";
export const GEMINI_MODELS_URL = "https://generativelanguage.googleapis.com/v1beta/models";

const collator = new Intl.Collator();

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function nonEmptyString(v: unknown): v is string {
  return typeof v === "string" && v !== "";
}

// Entries with a non-empty id and name, sorted by name (id when the name is empty).
export function parseOpenRouterModels(reply: unknown): OpenRouterModel[] {
  const data = isObject(reply) && Array.isArray(reply.data) ? reply.data : [];
  const out: OpenRouterModel[] = [];
  for (const entry of data) {
    if (!isObject(entry) || !nonEmptyString(entry.id) || !nonEmptyString(entry.name)) continue;
    out.push({ id: entry.id, name: entry.name });
  }
  return out.sort((a, b) => collator.compare(a.name || a.id, b.name || b.id));
}

// Entries named "models/…" that can generate content, without the prefix,
// sorted by display name.
export function parseGeminiModels(reply: unknown): GeminiModel[] {
  const models = isObject(reply) && Array.isArray(reply.models) ? reply.models : [];
  const out: GeminiModel[] = [];
  for (const entry of models) {
    if (!isObject(entry) || typeof entry.name !== "string" || !entry.name.startsWith("models/")) continue;
    const methods = entry.supportedGenerationMethods;
    if (!Array.isArray(methods) || !methods.includes("generateContent")) continue;
    const displayName = nonEmptyString(entry.displayName) ? entry.displayName : entry.name;
    out.push({ name: entry.name.slice("models/".length), displayName });
  }
  return out.sort((a, b) => collator.compare(a.displayName, b.displayName));
}

async function fetchJson(url: string, init: RequestInit): Promise<unknown> {
  const res = await fetch(url, init);
  return (await res.json()) as unknown;
}

// The key is sent as given; callers decide whether it is trimmed.
export async function fetchOpenRouterModels(key: string, signal?: AbortSignal): Promise<OpenRouterModel[]> {
  try {
    return parseOpenRouterModels(
      await fetchJson(OPENROUTER_MODELS_URL, { headers: { Authorization: `Bearer ${key}` }, signal }),
    );
  } catch {
    return [];
  }
}

export async function fetchGeminiModels(key: string, signal?: AbortSignal): Promise<GeminiModel[]> {
  try {
    const url = `${GEMINI_MODELS_URL}?${new URLSearchParams({ key }).toString()}`;
    return parseGeminiModels(await fetchJson(url, { signal }));
  } catch {
    return [];
  }
}
