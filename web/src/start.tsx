// The window, drawn into the page once its storage is ready (./main.tsx).
import { render } from "preact";
import { App } from "./App";
import { AppStateProvider } from "./state";
import { createAppState } from "./createAppState";

export function start(): void {
  const root = document.getElementById("app");
  if (root)
    render(
      <AppStateProvider state={createAppState()}>
        <App />
      </AppStateProvider>,
      root,
    );
}
