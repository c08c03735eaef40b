// Small hooks the screens share: loading a value with its error, a value
// that settles after typing stops, and redrawing when a store changes.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, isNotAvailable } from "../api/channel";

export interface Loaded<T> {
  data: T | undefined;
  error: string | null;
  /** The command behind it does not exist in this build. */
  missing: boolean;
  loading: boolean;
  reload(): void;
}

/** Runs load when deps change (and on reload); keeps the last value while reloading. */
export function useLoad<T>(load: () => Promise<T>, deps: unknown[]): Loaded<T> {
  const [state, setState] = useState<{ data: T | undefined; error: string | null; missing: boolean; loading: boolean }>({
    data: undefined,
    error: null,
    missing: false,
    loading: true,
  });
  const [tick, setTick] = useState(0);
  const latest = useRef(0);
  useEffect(() => {
    const run = ++latest.current;
    setState((s) => ({ ...s, loading: true }));
    load().then(
      (data) => run === latest.current && setState({ data, error: null, missing: false, loading: false }),
      (error) =>
        run === latest.current &&
        setState({ data: undefined, error: errorText(error), missing: isNotAvailable(error), loading: false }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { ...state, reload };
}

/** value once it has stayed the same for ms; until then `initial` (or value). */
export function useDebounced<T>(value: T, ms: number, initial: T = value): T {
  const [settled, setSettled] = useState(initial);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

/** Redraws whenever subscribe's listener is called. */
export function useSubscription(subscribe: (listener: () => void) => () => void): void {
  const [, setTick] = useState(0);
  useEffect(() => subscribe(() => setTick((t) => t + 1)), [subscribe]);
}

/** Runs an action once at a time, keeping its error text. */
export function useAction(): {
  busy: boolean;
  error: string | null;
  run: (action: () => Promise<unknown>) => Promise<boolean>;
  clear: () => void;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, run, clear: () => setError(null) };
}
