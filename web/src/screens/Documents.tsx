// The document list: every document of the library (or of one area or
// folder), sorted and filtered, drawn only where it is in view. New
// documents are read here by themselves.
import { useEffect, useMemo, useState } from "preact/hooks";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import { dialog } from "../api/shell";
import { LABEL_KINDS, type Document, type Folder, type Label, type LibraryStats } from "../api/types";
import { AssistantHint } from "../assistant/ui/AssistantHint";
import { VirtualList } from "../components/VirtualList";
import { Button, Empty, ErrorLine, Loading, MetaLine, ProgressBar } from "../components/ui";
import { documentCache } from "../shared/documents";
import {
  documentStatus,
  formatCount,
  formatDate,
  formatSize,
  labelName,
  plural,
  statusName,
  typeName,
} from "../lib/format";
import { useLoad } from "../lib/hooks";
import { importPaths, importState } from "../reading/importing";
import { libraryChanges, noticeBoard } from "../shared/library";
import { navigate, type DocumentFilter } from "../shared/nav";
import { useAppState } from "../state";
import type { ReadState } from "../reading/states";
import "./Documents.css";

export type StatusFilter = "any" | "new" | "read" | "notext" | "filed" | "suggested";
export type SortOrder = "newest" | "oldest" | "title" | "size";

export interface ListOptions {
  filter: DocumentFilter;
  status: StatusFilter;
  label: string;
  sort: SortOrder;
  text: string;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

/** The documents the list shows, in its order. */
export function visibleDocuments(
  documents: readonly Document[],
  labels: readonly Label[],
  options: ListOptions,
): Document[] {
  const { filter, status, label, sort } = options;
  const text = options.text.trim().toLowerCase();
  let labelled: Set<string> | null = null;
  if (label) labelled = new Set(labels.filter((l) => l.kind === label && !l.dismissed).map((l) => l.documentId));
  const out = documents.filter((doc) => {
    if (filter.kind === "folder" && doc.folderId !== filter.folderId) return false;
    if (filter.kind === "area" && (doc.folderId == null || !doc.folderName?.startsWith(`${filter.area} › `)))
      return false;
    if (filter.kind === "unfiled" && doc.folderId != null) return false;
    if (status === "suggested" ? doc.filing !== "suggested" : status !== "any" && documentStatus(doc) !== status)
      return false;
    if (labelled && !labelled.has(doc.id)) return false;
    if (text && !doc.title.toLowerCase().includes(text) && !doc.fileName.toLowerCase().includes(text)) return false;
    return true;
  });
  // The library answers newest first already.
  if (sort === "oldest") out.reverse();
  else if (sort === "title") out.sort((a, b) => collator.compare(a.title, b.title));
  else if (sort === "size") out.sort((a, b) => b.sizeBytes - a.sizeBytes);
  return out;
}

interface Data {
  documents: Document[];
  labels: Label[];
  stats: LibraryStats | null;
}

/** The library's documents with their labels and counts. */
async function loadDocuments(): Promise<Data> {
  const [documents, labels, stats] = await Promise.all([
    api.listDocuments(),
    api.listLabels().catch(() => [] as Label[]),
    api.libraryStats().catch(() => null),
  ]);
  return { documents, labels, stats };
}

export function DocumentsScreen(props: { filter: DocumentFilter }) {
  const { reading, folders } = useAppState();
  const loaded = useLoad(loadDocuments, [libraryChanges.revision.value], { keepOnError: true });
  const data = loaded.data ?? null;
  const error = loaded.error;
  const [status, setStatus] = useState<StatusFilter>("any");
  const [label, setLabel] = useState("");
  const [sort, setSort] = useState<SortOrder>("newest");
  const [text, setText] = useState("");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());

  // Each fresh list: the cache opens a document at once, and new ones are read.
  useEffect(() => {
    if (!loaded.data) return;
    documentCache.putAll(loaded.data.documents);
    reading.readNew(loaded.data.documents);
  }, [loaded.data]);

  const shown = useMemo(
    () =>
      data ? visibleDocuments(data.documents, data.labels, { filter: props.filter, status, label, sort, text }) : [],
    [data, props.filter, status, label, sort, text],
  );
  const labelsByDocument = useMemo(() => {
    const map = new Map<string, Label[]>();
    for (const l of data?.labels ?? []) {
      if (l.dismissed) continue;
      const list = map.get(l.documentId) ?? [];
      list.push(l);
      map.set(l.documentId, list);
    }
    return map;
  }, [data]);

  const title = titleOf(props.filter, folders.folders);
  const chooseFiles = async () => {
    try {
      const paths = await dialog.openFiles("Import files into Tessaly");
      await importPaths(paths, reading);
    } catch (e) {
      noticeBoard.show(errorText(e), "error");
    }
  };
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };

  return (
    <section class="documents-screen" aria-labelledby="documents-title">
      <div class="screen-head">
        <div>
          <h1 id="documents-title">{title}</h1>
          <p class="muted" id="documents-count">
            {data ? <Summary shown={shown.length} data={data} /> : "\u00a0"}
          </p>
        </div>
        <div class="head-actions">
          <Button tone="primary" id="import" onClick={chooseFiles} busy={importState.busy}>
            Import files…
          </Button>
        </div>
      </div>
      <div class="filters" role="group" aria-label="Show">
        <input
          type="search"
          class="filter-text"
          placeholder="Filter by title"
          aria-label="Filter by title"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <select aria-label="Status" value={status} onChange={(e) => setStatus(e.currentTarget.value as StatusFilter)}>
          <option value="any">Any status</option>
          <option value="new">Not read</option>
          <option value="read">Read</option>
          <option value="notext">No text found</option>
          <option value="filed">Described</option>
          <option value="suggested">Filing to confirm</option>
        </select>
        <select aria-label="Label" value={label} onChange={(e) => setLabel(e.currentTarget.value)}>
          <option value="">Any label</option>
          {LABEL_KINDS.map((kind) => (
            <option key={kind} value={kind}>
              {labelName(kind)}
            </option>
          ))}
        </select>
        <select aria-label="Sort" value={sort} onChange={(e) => setSort(e.currentTarget.value as SortOrder)}>
          <option value="newest">Newest first</option>
          <option value="oldest">Oldest first</option>
          <option value="title">By title</option>
          <option value="size">Largest first</option>
        </select>
      </div>
      <AssistantHint>The assistant would file new papers, note their facts and dates, and label them.</AssistantHint>
      {selected.size > 0 ? <SelectionBar ids={selected} onClear={() => setSelected(new Set())} /> : null}
      <ErrorLine text={error} />
      {!data && !error ? <Loading text="Loading your documents…" /> : null}
      {data && data.documents.length === 0 ? (
        <Empty
          title="Your library is empty"
          action={
            <Button tone="primary" onClick={chooseFiles}>
              Import files…
            </Button>
          }
        >
          Import your papers (PDFs, scans and photos, Word files, spreadsheets, text and e-mail) with the button, or
          drop files anywhere on this window. Tessaly keeps them encrypted on this computer and reads their text so you
          can search it.
        </Empty>
      ) : null}
      {data && data.documents.length > 0 && shown.length === 0 ? (
        <Empty title="No document matches">Change the filters above, or choose All documents on the left.</Empty>
      ) : null}
      {shown.length > 0 ? (
        <VirtualList
          items={shown}
          rowHeight={64}
          label={title}
          keyOf={(doc) => doc.id}
          onOpen={(doc) => navigate({ screen: "document", id: doc.id })}
          onMark={(doc) => toggle(doc.id)}
          row={(doc) => (
            <DocumentRow
              doc={doc}
              labels={labelsByDocument.get(doc.id)}
              selected={selected.has(doc.id)}
              onToggle={() => toggle(doc.id)}
            />
          )}
        />
      ) : null}
    </section>
  );
}

function titleOf(filter: DocumentFilter, folders: readonly Folder[]): string {
  switch (filter.kind) {
    case "all":
      return "All documents";
    case "unfiled":
      return "Not filed";
    case "area":
      return filter.area;
    case "folder": {
      const folder = folders.find((f) => f.id === filter.folderId);
      return folder ? `${folder.area} › ${folder.name}` : "Folder";
    }
  }
}

function summaryParts(shown: number, data: Data, reading: number): string[] {
  const parts = [
    shown === data.documents.length
      ? plural(shown, "document")
      : `${plural(shown, "document")} of ${formatCount(data.documents.length)}`,
  ];
  if (data.stats?.toFile) parts.push(`${plural(data.stats.toFile, "filing")} to confirm`);
  if (reading) parts.push(`reading ${reading}`);
  return parts;
}

// Apart from the screen, so that the count of documents being read, which
// changes with every document read, redraws this line alone.
function Summary(props: { shown: number; data: Data }) {
  return <MetaLine parts={summaryParts(props.shown, props.data, useAppState().reading.pending)} />;
}

// Reads its own document's reading state, so that a change of one redraws
// that row alone.
function DocumentRow(props: { doc: Document; labels: Label[] | undefined; selected: boolean; onToggle: () => void }) {
  const { doc } = props;
  const reading = useAppState().reading.state(doc.id);
  const meta = (
    <MetaLine
      parts={[
        doc.fileName !== doc.title ? doc.fileName : "",
        typeName(doc.mime),
        formatSize(doc.sizeBytes),
        formatDate(doc.addedAt),
      ]}
    />
  );
  return (
    <div class={props.selected ? "doc-row selected" : "doc-row"} data-document={doc.id} data-status={doc.status}>
      <input
        type="checkbox"
        class="row-check"
        aria-label={`Select ${doc.title}`}
        checked={props.selected}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
        onChange={props.onToggle}
      />
      <button type="button" class="doc-main" tabIndex={-1} onClick={() => navigate({ screen: "document", id: doc.id })}>
        <span class="doc-title">{doc.title}</span>
        <span class="doc-meta">
          {reading?.phase === "failed" ? <span class="reading-error">{reading.message}</span> : meta}
          {doc.folderName ? <span class="folder-chip">{doc.folderName}</span> : null}
          {doc.filing === "suggested" && doc.suggestedFolder ? (
            <span class="suggest-chip" title={doc.suggestionReason ?? undefined}>
              Suggested: {doc.suggestedArea} › {doc.suggestedFolder}
            </span>
          ) : null}
        </span>
      </button>
      <div class="doc-side">
        {props.labels?.map((l) => (
          <span key={l.kind} class={`label-chip label-${l.kind}`}>
            {labelName(l.kind)}
          </span>
        ))}
        <ReadingBadge doc={doc} reading={reading} />
      </div>
    </div>
  );
}

export function ReadingBadge(props: { doc: Document; reading: ReadState | undefined }) {
  const { doc, reading } = props;
  const queue = useAppState().reading;
  if (reading?.phase === "reading")
    return (
      <span class="reading" data-reading="reading">
        <ProgressBar fraction={reading.fraction > 0 ? reading.fraction : null} label={`Reading ${doc.title}`} />
        <span class="badge">Reading…</span>
      </span>
    );
  if (reading?.phase === "waiting")
    return (
      <span class="badge" data-reading="waiting">
        Waiting to read
      </span>
    );
  if (reading?.phase === "failed")
    return (
      <span class="reading failed" data-reading="failed" title={reading.message}>
        <span class="badge danger">Not read</span>
        <button
          type="button"
          class="button link small"
          tabIndex={-1}
          onClick={(e) => {
            e.stopPropagation();
            queue.readAgain(doc);
          }}
        >
          Read again
        </button>
      </span>
    );
  const status = reading?.phase === "done" && doc.status === "new" ? "read" : documentStatus(doc);
  return (
    <span class={`badge status-${status}`} data-reading={reading?.phase ?? "none"}>
      {statusName(status)}
    </span>
  );
}

function SelectionBar(props: { ids: ReadonlySet<string>; onClear: () => void }) {
  const [busy, setBusy] = useState(false);
  const exportSelection = async () => {
    setBusy(true);
    try {
      const path = await dialog.save("Export the selected documents", "Tessaly documents.zip", [
        { name: "Zip files", extensions: ["zip"] },
      ]);
      if (!path) return;
      await api.saveZip(path, [...props.ids]);
      noticeBoard.show(`Exported ${plural(props.ids.size, "document")} to ${path}.`, "success");
      props.onClear();
    } catch (e) {
      noticeBoard.show(`The zip file could not be written: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="selection-bar" role="region" aria-label="Selected documents">
      <span>{plural(props.ids.size, "document")} selected</span>
      <Button onClick={exportSelection} busy={busy}>
        Export as zip…
      </Button>
      <Button tone="quiet" onClick={props.onClear}>
        Clear selection
      </Button>
    </div>
  );
}
