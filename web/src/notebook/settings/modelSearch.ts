// Search of the model pickers: an entry stays when its label or id contains
// the text, both compared in lower case; at most `limit` entries, in list order.
export function filterModels<T>(list: readonly T[], search: string, fields: (m: T) => string[], limit = 50): T[] {
  const needle = search.toLowerCase();
  const out: T[] = [];
  for (const m of list) {
    if (out.length >= limit) break;
    if (needle === "" || fields(m).some((f) => f.toLowerCase().includes(needle))) out.push(m);
  }
  return out;
}
