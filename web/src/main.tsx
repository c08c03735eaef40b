// The page's start: fonts and styles, the window's storage (./shared/pageStorage.ts),
// then the window. The window's modules read their settings from storage as
// they load, so they load only once the storage is ready.
import "./styles/fonts.css";
import "./styles/app.css";
import { startPageStorage } from "./shared/pageStorage";

let storage: Storage | null = null;
try {
  storage = globalThis.localStorage ?? null;
} catch {
  // Storage refused: the window starts with its settings for this run only.
}

const started = startPageStorage({
  storage,
  origin: location.origin,
  hash: location.hash,
  path: location.pathname + location.search,
  go: (url) => location.replace(url),
  replaceAddress: (url) => history.replaceState(history.state, "", url),
});

if (started === "ready") void import("./start").then(({ start }) => start());
