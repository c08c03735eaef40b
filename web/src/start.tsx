// The window, drawn into the page once its storage is ready (./main.tsx).
import { render } from "preact";
import { App } from "./App";

export function start(): void {
  const root = document.getElementById("app");
  if (root) render(<App />, root);
}
