import { useEffect, useRef, useState } from "react";

export interface ModelListState<T> {
  models: T[];
  loading: boolean;
}

// One list request per key text. A newer key (or unmounting) abandons the
// older request: its answer touches neither the list nor the loading flag.
// A key of blanks only asks nothing and empties the list; any other key is
// sent as given (onboarding gives it trimmed, the settings as typed).
export function useModelList<T>(key: string, fetchList: (key: string, signal: AbortSignal) => Promise<T[]>): ModelListState<T> {
  const [state, setState] = useState<ModelListState<T>>({ models: [], loading: false });
  const fetchRef = useRef(fetchList);
  fetchRef.current = fetchList;

  useEffect(() => {
    if (key.trim() === "") {
      setState({ models: [], loading: false });
      return;
    }
    let current = true;
    const controller = new AbortController();
    setState((s) => ({ models: s.models, loading: true }));
    fetchRef.current(key, controller.signal).then(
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
  }, [key]);

  return state;
}
