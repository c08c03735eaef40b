// The page's start: fonts and styles, the window, and the reading queue
// telling the library screens when a batch of reading is done.
import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import { App } from "./App";
import { libraryChanges } from "./lib/library";
import { readingQueue } from "./reading";

readingQueue.onIdle(() => libraryChanges.notify());

const root = document.getElementById("app");
if (root) render(<App />, root);
