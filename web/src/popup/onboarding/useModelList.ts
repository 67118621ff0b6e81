import { useEffect, useRef, useState } from "react";

// The model list of one key field: every change of the field abandons the
// request for the previous text, whose answer then changes nothing.
export function useModelList<T>(keyField: string, request: (key: string, signal: AbortSignal) => Promise<T[]>) {
  const [models, setModels] = useState<T[]>([]);
  const [loading, setLoading] = useState(false);
  const requestRef = useRef(request);
  requestRef.current = request;

  useEffect(() => {
    const key = keyField.trim();
    if (key === "") {
      setModels([]);
      setLoading(false);
      return;
    }
    let current = true;
    const abort = new AbortController();
    setLoading(true);
    requestRef.current(key, abort.signal).then(
      (list) => {
        if (!current) return;
        setModels(list);
        setLoading(false);
      },
      () => {
        if (!current) return;
        setModels([]);
        setLoading(false);
      },
    );
    return () => {
      current = false;
      abort.abort();
    };
  }, [keyField]);

  return { models, loading };
}
