// Small hooks the screens share: loading a value with its error, a value
// that settles after typing stops, and an action with its error. Shared
// state is kept in signals (shared/library, shared/nav…): a view that reads one
// redraws when it changes, with no hook of its own.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../api/channel";

export interface Loaded<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  reload(): void;
}

export interface LoadOptions<T> {
  /**
   * A value already known (say, from the document cache): shown at once,
   * and not asked for until the deps change or reload is called.
   */
  known?: T | undefined;
  /** Keeps the last value when a reload fails, beside the error. */
  keepOnError?: boolean;
  /**
   * Frees a value that holds something (an object URL, an open PDF): the
   * shown one when a newer one replaces it or the view goes, and one that
   * came too late to be shown at once.
   */
  dispose?: (value: T) => void;
}

/**
 * The one way a view loads what it shows: runs load when deps change (and
 * on reload); keeps the last value while reloading, and an answer that
 * arrives after a newer call began, or after the view went, is dropped.
 * A view that lists libraryChanges.revision.value among its deps loads
 * again after every change to the library.
 */
export function useLoad<T>(load: () => Promise<T>, deps: unknown[], options: LoadOptions<T> = {}): Loaded<T> {
  const known = options.known;
  const [state, setState] = useState<{ data: T | undefined; error: string | null; loading: boolean }>(() => ({
    data: known,
    error: null,
    loading: known === undefined,
  }));
  const [tick, setTick] = useState(0);
  const latest = useRef(0);
  // load and the options are new on every render; they are read from here
  // so that only the caller's deps and reload decide when to ask again.
  const current = useRef({ load, options });
  current.current = { load, options };
  // A known value is the cache's, not this view's: it is neither asked for first nor freed.
  const given = useRef(known);
  const skipFirst = useRef(known !== undefined);
  useEffect(() => {
    const run = ++latest.current;
    if (skipFirst.current) {
      skipFirst.current = false;
      return;
    }
    const { load, options } = current.current;
    setState((s) => ({ ...s, loading: true }));
    load().then(
      (data) => {
        if (run !== latest.current) return options.dispose?.(data);
        setState({ data, error: null, loading: false });
      },
      (error) => {
        if (run !== latest.current) return;
        const text = errorText(error);
        setState((s) => ({ data: options.keepOnError ? s.data : undefined, error: text, loading: false }));
      },
    );
  }, [...deps, tick]);
  // The shown value is freed once it is replaced or the view goes. A layout
  // effect, so the freeing is in place as soon as the value is drawn: a view
  // that goes before a deferred effect ran would otherwise keep it forever.
  const data = state.data;
  useLayoutEffect(() => {
    if (data === undefined || data === given.current) return;
    return () => current.current.options.dispose?.(data);
  }, [data]);
  // A view that went ends its runs: what they answer is dropped (and freed).
  useEffect(() => () => void ++latest.current, []);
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
