import { useEffect, useState } from "react";

export interface ModelListState<T> {
  models: T[];
  loading: boolean;
}

// One list request per key text. A newer key (or unmounting) abandons the
// older request: its answer touches neither the list nor the loading flag.
// A key of blanks only asks nothing and empties the list. The key is sent
// as it stands.
export function useModelList<T>(key: string, fetchList: (key: string, signal: AbortSignal) => Promise<T[]>): ModelListState<T> {
  const [state, setState] = useState<ModelListState<T>>({ models: [], loading: false });

  useEffect(() => {
    if (key.trim() === "") {
      setState({ models: [], loading: false });
      return;
    }
    let current = true;
    const controller = new AbortController();
    setState((s) => ({ models: s.models, loading: true }));
    fetchList(key, controller.signal).then(
      (models) => {
        if (current) setState({ models, loading: false });
      },
      () => {
        if (current) setState({ models: [], loading: false });
      },
    );
    return () => {
      current = false;
      controller.abort();
    };
  }, [key, fetchList]);

  return state;
}
