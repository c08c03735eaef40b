// The window: a top bar with the search field, a sidebar with the screens
// and the folder tree, and the screen itself. A locked library shows only
// the recovery form.
import { useEffect, useState } from "preact/hooks";
import { api } from "./api/commands";
import { onFileDrop, windowControls } from "./api/shell";
import { startAssistant } from "./assistant/passes/background";
import { contactSuggestions } from "./assistant/passes/contactSuggestions";
import { startCloudSync } from "./cloud";
import { SyncBadge } from "./cloud/SyncBadge";
import { Sidebar } from "./screens/Sidebar";
import { Notices } from "./components/Notices";
import { ReminderBanners } from "./components/ReminderBanners";
import { Loading, OVERLAYS_ID } from "./components/ui";
import { useLoad } from "./lib/hooks";
import { importPaths } from "./reading/importing";
import { useAppState } from "./state";
import { goBack, navigate, route as currentRoute, useRoute } from "./shared/nav";
import { CalendarScreen } from "./screens/Calendar";
import { DocumentScreen } from "./screens/DocumentView";
import { DocumentsScreen } from "./screens/Documents";
import { FactsScreen } from "./screens/Facts";
import { LockedScreen } from "./screens/Locked";
import { PeopleScreen } from "./screens/People";
import { SearchScreen } from "./screens/Search";
import { SettingsScreen } from "./screens/Settings";
import { ChatScreen } from "./assistant/ChatScreen";
import { startReminders } from "./shared/reminders";
import "./App.css";

type LibraryState = { kind: "opening" } | { kind: "locked" } | { kind: "open" } | { kind: "error"; message: string };

export function App() {
  const app = useAppState();
  const locked = useLoad(() => api.libraryLocked(), []);
  const state: LibraryState = locked.error
    ? { kind: "error", message: locked.error }
    : locked.data === undefined
      ? { kind: "opening" }
      : { kind: locked.data ? "locked" : "open" };
  useEffect(() => {
    if (state.kind !== "open") return;
    const stopDrops = onFileDrop((paths) => void importPaths(paths, app.reading));
    const stopReminders = startReminders();
    const stopAssistant = startAssistant(app.assistant, app.reading);
    const stopSync = startCloudSync(app.sync);
    // Contact suggestions an earlier build kept in the window's storage are found again in their papers.
    void contactSuggestions.adoptHeld();
    return () => {
      stopDrops();
      stopReminders();
      stopAssistant();
      stopSync();
    };
  }, [state.kind, app]);

  return (
    <div class="window" data-library={state.kind}>
      <TopBar state={state} />
      <div class="overlays" id={OVERLAYS_ID} />
      {state.kind === "opening" ? (
        <main class="centre">
          <Loading text="Opening your library…" />
        </main>
      ) : state.kind === "locked" ? (
        <main class="centre">
          <LockedScreen />
        </main>
      ) : state.kind === "error" ? (
        <main class="centre">
          <div class="card">
            <h2>Tessaly cannot reach your library</h2>
            <p class="muted">{state.message}</p>
          </div>
        </main>
      ) : (
        <OpenLibrary />
      )}
      <Notices />
      <DropZone enabled={state.kind === "open"} />
    </div>
  );
}

function TopBar(props: { state: LibraryState }) {
  const route = useRoute();
  const open = props.state.kind === "open";
  const [query, setQuery] = useState("");
  useEffect(() => {
    if (route.screen !== "search") setQuery("");
  }, [route.screen]);
  // Drag regions move the window; a double click maximises or restores it.
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !(event.target as HTMLElement).closest("[data-drag-region]")) return;
    void (event.detail === 2 ? windowControls.toggleMaximize() : windowControls.startDragging()).catch(() => {});
  };
  return (
    <header class="topbar" data-drag-region onMouseDown={onMouseDown}>
      <div class="brand" data-drag-region>
        <span class="mark" aria-hidden="true" />
        <span class="brand-name">Tessaly</span>
      </div>
      {open ? (
        <form
          class="topsearch"
          role="search"
          onSubmit={(e) => {
            e.preventDefault();
            navigate({ screen: "search", query });
          }}
        >
          <input
            type="search"
            id="global-search"
            placeholder="Search the text of your papers"
            aria-label="Search the text of your papers"
            value={query}
            onInput={(e) => {
              const value = (e.currentTarget as HTMLInputElement).value;
              setQuery(value);
              navigate({ screen: "search", query: value }, { replace: route.screen === "search" });
            }}
          />
          <kbd class="hint" aria-hidden="true">
            /
          </kbd>
        </form>
      ) : (
        <div class="grow" data-drag-region />
      )}
      {open ? <SyncBadge /> : null}
      <span class={`state state-${props.state.kind}`} data-drag-region>
        {props.state.kind === "open"
          ? "Library open"
          : props.state.kind === "locked"
            ? "Locked"
            : props.state.kind === "opening"
              ? "Opening…"
              : "Not available"}
      </span>
    </header>
  );
}

function OpenLibrary() {
  const route = useRoute();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement;
      const typing = target.closest("input, textarea, select, [contenteditable]");
      if (event.key === "/" && !typing) {
        event.preventDefault();
        document.getElementById("global-search")?.focus();
      } else if (event.defaultPrevented || document.querySelector("[role=dialog][aria-modal=true]")) {
        // An open dialog has Escape to itself.
      } else if (event.key === "ArrowLeft" && event.altKey && !event.ctrlKey && !event.shiftKey && !event.metaKey) {
        event.preventDefault();
        goBack();
      } else if (event.key === "Escape" && !typing && currentRoute().screen === "document") {
        event.preventDefault();
        goBack();
      }
    };
    // The mouse's back button, as in a browser.
    const onMouse = (event: MouseEvent) => {
      if (event.button !== 3) return;
      event.preventDefault();
      goBack();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mouseup", onMouse);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mouseup", onMouse);
    };
  }, []);
  let screen;
  switch (route.screen) {
    case "documents":
      screen = <DocumentsScreen filter={route.filter ?? { kind: "all" }} />;
      break;
    case "document":
      screen = <DocumentScreen key={route.id} id={route.id} page={route.page} query={route.query} />;
      break;
    case "search":
      screen = <SearchScreen query={route.query ?? ""} />;
      break;
    case "facts":
      screen = <FactsScreen />;
      break;
    case "calendar":
      screen = <CalendarScreen />;
      break;
    case "people":
      screen = <PeopleScreen tab={route.tab ?? "contacts"} />;
      break;
    case "settings":
      screen = <SettingsScreen />;
      break;
    case "chat":
      screen = <ChatScreen id={route.id} />;
      break;
  }
  return (
    <div class="body">
      <Sidebar route={route} />
      <main class="screen" id="main" data-screen={route.screen}>
        <ReminderBanners />
        {screen}
      </main>
    </div>
  );
}

/** While files are dragged over the window it says where they will go. */
function DropZone(props: { enabled: boolean }) {
  const [over, setOver] = useState(false);
  useEffect(() => {
    let depth = 0;
    const hasFiles = (e: DragEvent) => Boolean(e.dataTransfer && [...e.dataTransfer.types].includes("Files"));
    const enter = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      depth++;
      setOver(true);
    };
    const leave = () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) setOver(false);
    };
    // The shell hands the dropped files over as paths; the page only keeps
    // the web view from opening them itself.
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = props.enabled ? "copy" : "none";
    };
    const drop = (e: DragEvent) => {
      if (hasFiles(e)) e.preventDefault();
      depth = 0;
      setOver(false);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", over);
      window.removeEventListener("drop", drop);
    };
  }, [props.enabled]);
  if (!over || !props.enabled) return null;
  return (
    <div class="dropzone" aria-hidden="true">
      <div class="dropzone-card">Drop files to add them to your library</div>
    </div>
  );
}
