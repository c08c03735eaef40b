// The first page: library state, recovery, import, the document list and search.
"use strict";

const bridge = window.__TESSALY__;
const $ = (id) => document.getElementById(id);

// Documents whose file is text are read here, so search finds them before
// the fuller front end brings its own readers; larger ones wait for those.
const TEXT_TYPES = new Set(["text/plain", "text/markdown", "text/csv", "message/rfc822"]);
const MAX_TEXT_BYTES = 8 * 1024 * 1024;

function say(text, isError, box = $("message")) {
  box.textContent = text || "";
  box.classList.toggle("error", Boolean(isError));
}

function setState(state, text) {
  const badge = $("state");
  badge.dataset.state = state;
  badge.textContent = text;
}

// Every call goes through here, so a command this build does not have yet
// shows a plain message instead of failing silently.
async function call(cmd, args) {
  if (!bridge) throw new Error("Tessaly's command channel is not available in this page.");
  try {
    return await bridge.invoke(cmd, args);
  } catch (error) {
    const text = typeof error === "string" ? error : String(error && error.message || error);
    if (/^Command \S+ not found\.$/.test(text)) throw new Error(`This version of Tessaly cannot do that yet (${cmd}).`);
    throw new Error(text);
  }
}

function formatSize(bytes) {
  if (typeof bytes !== "number") return "";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024, unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function formatDate(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text || "" : date.toLocaleDateString(undefined, {
    year: "numeric", month: "short", day: "numeric",
  });
}

const TYPE_NAMES = {
  "application/pdf": "PDF", "image/png": "PNG image", "image/jpeg": "JPEG image", "image/heic": "HEIC image",
  "image/webp": "WebP image", "text/plain": "Text", "text/markdown": "Markdown", "text/csv": "CSV",
  "message/rfc822": "E-mail",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "Word document",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "Spreadsheet",
  "application/vnd.ms-excel": "Spreadsheet", "application/vnd.oasis.opendocument.spreadsheet": "Spreadsheet",
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The search excerpt marks each matched word with [[ and ]]; they become
// <mark> elements, and everything else stays text.
function snippetNode(snippet) {
  const box = element("div", "snippet");
  const parts = String(snippet || "").split(/\[\[|\]\]/);
  parts.forEach((part, i) => box.append(i % 2 ? element("mark", "", part) : document.createTextNode(part)));
  return box;
}

function openButton(id) {
  const button = element("button", "", "Open");
  button.type = "button";
  button.title = "Open a copy with its usual application";
  button.addEventListener("click", async () => {
    try {
      await call("open_document", { id });
    } catch (error) {
      say(error.message, true);
    }
  });
  return button;
}

function showList(title, items, row, emptyText) {
  $("list-title").textContent = title;
  const list = $("documents");
  list.replaceChildren();
  for (const item of items) list.append(row(item));
  if (items.length === 0) list.append(element("li", "empty", emptyText));
}

function documentRow(doc) {
  const li = element("li");
  li.append(element("div", "title", doc.title || doc.fileName || doc.id));
  const meta = [doc.fileName !== doc.title ? doc.fileName : "", TYPE_NAMES[doc.mime] || doc.mime || "",
    formatSize(doc.sizeBytes), formatDate(doc.addedAt), doc.folderName || ""].filter(Boolean);
  li.append(element("div", "meta", meta.join(" · ")));
  const side = element("div", "side");
  side.append(element("span", `badge ${doc.status}`, doc.status === "new" ? "not read" : doc.status), openButton(doc.id));
  li.append(side);
  return li;
}

function hitRow(hit) {
  const li = element("li");
  li.append(element("div", "title", hit.title || hit.documentId));
  li.append(element("div", "meta", `page ${hit.page}`));
  const side = element("div", "side");
  side.append(openButton(hit.documentId));
  li.append(side, snippetNode(hit.snippet));
  return li;
}

async function readTextDocuments(docs) {
  let read = 0;
  for (const doc of docs) {
    if (doc.status !== "new" || !TEXT_TYPES.has(doc.mime) || doc.sizeBytes > MAX_TEXT_BYTES) continue;
    try {
      const bytes = await call("document_bytes", { id: doc.id });
      const text = new TextDecoder("utf-8").decode(bytes);
      await call("save_reading", { id: doc.id, pages: [text], method: "text" });
      read++;
    } catch (error) {
      say(`Could not read ${doc.fileName}: ${error.message}`, true);
    }
  }
  return read;
}

async function showDocuments() {
  $("show-all").hidden = true;
  let docs = await call("list_documents");
  if (await readTextDocuments(docs) > 0) docs = await call("list_documents");
  showList("Documents", docs, documentRow, "Your library is empty. Import files to begin.");
  try {
    const stats = await call("library_stats");
    $("stats").textContent = `${stats.documents} ${stats.documents === 1 ? "document" : "documents"}`;
  } catch {
    $("stats").textContent = "";
  }
}

async function refresh() {
  try {
    await showDocuments();
  } catch (error) {
    say(error.message, true);
  }
}

function importSummary(result) {
  const lines = [];
  const added = result.added.length;
  if (added) lines.push(`Added ${added} ${added === 1 ? "file" : "files"}.`);
  if (result.duplicates.length) {
    lines.push(`Already in the library: ${result.duplicates.join(", ")}.`);
  }
  for (const [name, message] of result.failed) lines.push(`${name} could not be imported: ${message}`);
  return { text: lines.join("\n") || "Nothing was imported.", failed: result.failed.length > 0 };
}

async function start() {
  let locked;
  try {
    locked = await call("library_locked");
  } catch (error) {
    setState("error", "Not available");
    $("library").hidden = false;
    say(error.message, true);
    return;
  }
  setState(locked ? "locked" : "open", locked ? "Locked" : "Open");
  $("locked").hidden = !locked;
  $("library").hidden = locked;
  if (locked) $("recovery-key").focus();
  else await refresh();
}

$("recover").addEventListener("submit", async (event) => {
  event.preventDefault();
  const box = $("locked-message");
  const button = $("unlock");
  say("Checking the recovery key…", false, box);
  button.disabled = true;
  try {
    // When the key fits, Tessaly restarts with the library open and this
    // call is never answered.
    await call("recover_library", { code: $("recovery-key").value.trim() });
  } catch (error) {
    say(error.message, true, box);
  } finally {
    button.disabled = false;
  }
});

$("import").addEventListener("click", async () => {
  const button = $("import");
  try {
    const paths = await call("plugin:dialog|open", { multiple: true, title: "Import files into Tessaly" });
    if (!paths || paths.length === 0) return;
    button.disabled = true;
    say(`Importing ${paths.length} ${paths.length === 1 ? "file" : "files"}…`);
    const summary = importSummary(await call("import_files", { paths }));
    $("search").value = "";
    await showDocuments();
    say(summary.text, summary.failed);
  } catch (error) {
    say(error.message, true);
  } finally {
    button.disabled = false;
  }
});

$("search-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const query = $("search").value.trim();
  say("");
  if (!query) return refresh();
  try {
    const hits = await call("search", { query });
    showList(`Results for “${query}”`, hits, hitRow, "No page matches. Only documents whose text has been read are searched.");
    $("stats").textContent = hits.length ? `${hits.length} ${hits.length === 1 ? "page" : "pages"}` : "";
    $("show-all").hidden = false;
  } catch (error) {
    say(error.message, true);
  }
});

$("show-all").addEventListener("click", () => {
  $("search").value = "";
  say("");
  refresh();
});

// Drag regions move the window; a double click maximises or restores it.
document.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !bridge || !event.target.closest("[data-drag-region]")) return;
  const command = event.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging";
  bridge.invoke(command).catch(() => {});
});

start();
