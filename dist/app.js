// The first page: library state, recovery, import, document list and search.
"use strict";

const bridge = window.__TESSALY__;
const $ = (id) => document.getElementById(id);

function say(text, isError) {
  const box = $("message");
  box.textContent = text || "";
  box.classList.toggle("error", Boolean(isError));
}

// Every call goes through here, so a command this build does not have yet
// shows a plain message instead of failing silently.
async function call(cmd, args) {
  if (!bridge) throw new Error("Tessaly's command channel is not available in this page.");
  try {
    return await bridge.invoke(cmd, args);
  } catch (error) {
    const text = String(error);
    if (/not found/i.test(text)) throw new Error(`This version of Tessaly cannot do that yet (${cmd}).`);
    throw new Error(text);
  }
}

function showDocuments(title, items, describe) {
  $("list-title").textContent = title;
  const list = $("documents");
  list.replaceChildren();
  for (const item of items) {
    const li = document.createElement("li");
    const name = document.createElement("div");
    name.textContent = describe.name(item);
    const meta = document.createElement("div");
    meta.className = "meta";
    meta.textContent = describe.meta(item);
    li.append(name, meta);
    if (describe.snippet) {
      const snippet = document.createElement("div");
      snippet.className = "snippet";
      snippet.textContent = describe.snippet(item);
      li.append(snippet);
    }
    list.append(li);
  }
  if (items.length === 0) {
    const li = document.createElement("li");
    li.textContent = "Nothing here yet.";
    list.append(li);
  }
}

const documentView = {
  name: (d) => d.title || d.fileName || d.name || d.id,
  meta: (d) => [d.mime, d.status, d.addedAt || d.createdAt].filter(Boolean).join(" · "),
};

async function refresh() {
  try {
    const docs = await call("list_documents");
    showDocuments("Documents", Array.isArray(docs) ? docs : [], documentView);
  } catch (error) {
    say(error.message, true);
  }
}

async function start() {
  let locked = false;
  try {
    locked = await call("library_locked");
  } catch (error) {
    $("state").textContent = "Unknown";
    say(error.message, true);
    return;
  }
  $("state").textContent = locked ? "Locked" : "Open";
  $("locked").hidden = !locked;
  $("library").hidden = locked;
  if (!locked) await refresh();
}

$("recover").addEventListener("submit", async (event) => {
  event.preventDefault();
  say("Checking the recovery key…");
  try {
    // On success the application starts again with the library open.
    await call("recover_library", { code: $("recovery-key").value });
  } catch (error) {
    say(error.message, true);
  }
});

$("import").addEventListener("click", async () => {
  try {
    const paths = await call("plugin:dialog|open", { multiple: true, title: "Import files" });
    if (!paths || paths.length === 0) return;
    say(`Importing ${paths.length} file(s)…`);
    const result = await call("import_files", { paths });
    say(result && typeof result === "object" ? `Import finished: ${JSON.stringify(result)}` : "Import finished.");
    await refresh();
  } catch (error) {
    say(error.message, true);
  }
});

$("search-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const query = $("search").value.trim();
  if (!query) return refresh();
  try {
    const hits = await call("search", { query });
    showDocuments(`Results for “${query}”`, Array.isArray(hits) ? hits : [], {
      name: (h) => h.title || h.documentId || h.id,
      meta: (h) => (h.page !== undefined ? `page ${h.page}` : ""),
      snippet: (h) => h.snippet || "",
    });
    say("");
  } catch (error) {
    say(error.message, true);
  }
});

// Drag regions move the window; a double click maximises or restores it.
document.addEventListener("mousedown", (event) => {
  if (event.button === 0 && event.target.closest("[data-drag-region]") && bridge) {
    if (event.detail === 2) bridge.invoke("plugin:window|toggle_maximize").catch(() => {});
    else bridge.invoke("plugin:window|start_dragging").catch(() => {});
  }
});

start();
