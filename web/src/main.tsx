// The page's start: fonts and styles, then the window.
import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import { App } from "./App";

const root = document.getElementById("app");
if (root) render(<App />, root);
