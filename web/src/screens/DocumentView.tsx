// One document: its file and its read text, and everything that can be done
// with it: rename, read again, file into a folder, labels, what it is and
// the facts it holds, open it with its usual application, export, remove.
import { CloudMark } from "../cloud/CloudMark";
import { useEffect, useState } from "preact/hooks";
import { api } from "../api/commands";
import { dialog } from "../api/shell";
import { READING_METHOD } from "../api/generated";
import { LABEL_KINDS, type Document, type NewFact, type PageText } from "../api/types";
import type { FolderStore } from "../state/folderStore";
import { Button, Confirm, ErrorLine, Field, Loading, MetaLine, ProgressBar, Tabs } from "../components/ui";
import { documentCache, freshDocument } from "../shared/documents";
import {
  documentStatus,
  formatDateTime,
  formatSize,
  labelName,
  plural,
  shortened,
  statusName,
  typeName,
} from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { libraryChanges, noticeBoard } from "../shared/library";
import { goBack, navigate } from "../shared/nav";
import { useAppState } from "../state";
import { readKind } from "../reading/readers";
import { DocumentAssistant } from "../assistant/ui/DocumentAssistant";
import { SuggestionActions } from "../assistant/ui/Suggestion";
import { PageTexts } from "./PageTexts";
import { Preview } from "./Preview";
import "./DocumentView.css";

export function DocumentScreen(props: { id: string; page?: number | undefined; query?: string | undefined }) {
  const [tab, setTab] = useState<"preview" | "text">(props.page ? "text" : "preview");
  const [refreshes, setRefreshes] = useState(0);
  const refresh = () => setRefreshes((n) => n + 1);
  // Asked again after each change to the library and each change made here;
  // the document the list last saw opens at once.
  const asked = [props.id, libraryChanges.revision.value, refreshes];
  const fresh = useLoad<Document | null>(() => freshDocument(props.id), asked, {
    known: documentCache.get(props.id),
    keepOnError: true,
  });
  const read = useLoad<PageText[]>(() => api.documentPages(props.id), asked, { keepOnError: true });
  const doc = fresh.data;
  const pages = read.data;
  const error = fresh.error ?? read.error;

  // A reading that found no text at all, whatever the library's count of pages says.
  const textless = doc != null && doc.status !== "new" && pages?.length === 0;
  const queue = useAppState().reading;
  const reading = queue.state(props.id);
  const readingPhase = reading?.phase;
  useEffect(() => {
    if (readingPhase === "done") refresh();
  }, [readingPhase]);

  if (doc === null)
    return (
      <section class="document-screen">
        <BackLink />
        <p class="muted">This document is no longer in your library.</p>
      </section>
    );
  if (!doc) return error ? <ErrorLine text={error} /> : <Loading text="Opening the document…" />;

  return (
    <section
      class="document-screen"
      aria-labelledby="document-title"
      data-document={doc.id}
      data-status={doc.status}
      data-reading={reading?.phase ?? "none"}
    >
      <BackLink />
      <Header doc={doc} textless={textless} onChanged={refresh} />
      <CloudMark id={doc.id} />
      {reading?.phase === "reading" ? (
        <div class="reading-line" role="status">
          {/* Until the first page is done there is no share to tell; a
              picture's recognition has none at all. */}
          <ProgressBar fraction={reading.fraction > 0 ? reading.fraction : null} label="Reading" />
          <span>
            {reading.fraction > 0 ? `Reading the text… ${Math.round(reading.fraction * 100)}%` : "Reading the text…"}
          </span>
        </div>
      ) : null}
      {reading?.phase === "waiting" ? (
        <p class="muted" role="status">
          Waiting to be read…
        </p>
      ) : null}
      {reading?.phase === "failed" ? (
        <div class="reading-failed" role="alert">
          <span>The text could not be read: {reading.message}</span>
          <Button onClick={() => queue.readAgain(doc)}>Read again</Button>
        </div>
      ) : null}
      {reading?.phase === "done" && reading.note ? <p class="muted">{reading.note}</p> : null}
      <ErrorLine text={error} />
      <div class="document-body">
        <div class="document-main">
          <Tabs
            label="Show"
            value={tab}
            onChange={(next) => {
              setTab(next);
              document.getElementById("main")?.scrollTo({ top: 0 });
            }}
            options={[
              ["preview", "The file"],
              ["text", "Read text", pages?.length],
            ]}
          />
          <div class="tab-panel" role="tabpanel">
            {tab === "preview" ? (
              <Preview doc={doc} pages={pages} page={props.page} />
            ) : pages ? (
              <PageTexts
                pages={pages}
                page={props.page}
                query={props.query}
                unit={doc.textMethod === "sheets" ? "Sheet" : "Page"}
                emptyText={
                  doc.status === "new"
                    ? "This document has not been read yet."
                    : "Reading found no text in this document."
                }
              />
            ) : (
              <Loading />
            )}
          </div>
        </div>
        <aside class="document-side">
          <FolderPanel doc={doc} onChanged={refresh} />
          <LabelsPanel doc={doc} />
          <DocumentAssistant doc={doc} />
          <FilingPanel doc={doc} onChanged={refresh} />
          <DetailsPanel doc={doc} textless={textless} />
        </aside>
      </div>
    </section>
  );
}

function BackLink() {
  return (
    <button type="button" class="button link back" onClick={goBack}>
      ← Back
    </button>
  );
}

function Header(props: { doc: Document; textless: boolean; onChanged: () => void }) {
  const { doc, textless } = props;
  const queue = useAppState().reading;
  const [renaming, setRenaming] = useState(false);
  const [title, setTitle] = useState(doc.title);
  const [removing, setRemoving] = useState(false);
  const rename = useAction();
  const open = useAction();
  const remove = useAction();
  const exporting = useAction();

  const saveTitle = async (event: Event) => {
    event.preventDefault();
    if (await rename.run(() => api.renameDocument(doc.id, title))) {
      setRenaming(false);
      libraryChanges.notify();
    }
  };
  const exportOne = () =>
    exporting.run(async () => {
      const base = doc.fileName.replace(/\.[^.]*$/, "") || "document";
      const path = await dialog.save("Export this document", `${base}.zip`, [
        { name: "Zip files", extensions: ["zip"] },
      ]);
      if (!path) return;
      await api.saveZip(path, [doc.id]);
      noticeBoard.show(`Exported to ${path}.`, "success");
    });

  return (
    <header class="document-head">
      {renaming ? (
        <form class="rename" onSubmit={saveTitle}>
          <input aria-label="Title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} autoFocus required />
          <Button tone="primary" type="submit" busy={rename.busy}>
            Save
          </Button>
          <Button
            onClick={() => {
              setRenaming(false);
              setTitle(doc.title);
              rename.clear();
            }}
          >
            Cancel
          </Button>
        </form>
      ) : (
        <div class="title-line">
          <h1 id="document-title">{doc.title}</h1>
          <Button
            tone="link"
            onClick={() => {
              setTitle(doc.title);
              setRenaming(true);
            }}
          >
            Rename
          </Button>
        </div>
      )}
      <ErrorLine text={rename.error} />
      <p class="muted">
        <MetaLine
          parts={[doc.fileName, typeName(doc.mime), formatSize(doc.sizeBytes), doc.folderName ?? "Not filed"]}
        />
        <span class={`badge status-${documentStatus(doc, textless)}`}>{statusName(documentStatus(doc, textless))}</span>
      </p>
      <div class="document-actions">
        <Button
          tone="primary"
          busy={open.busy}
          onClick={() => open.run(() => api.openDocument(doc.id))}
          title="Opens a copy with its usual application"
        >
          Open
        </Button>
        {readKind(doc) !== "none" ? <Button onClick={() => queue.readAgain(doc)}>Read again</Button> : null}
        <Button busy={exporting.busy} onClick={exportOne}>
          Export…
        </Button>
        <Button tone="danger" onClick={() => setRemoving(true)}>
          Remove…
        </Button>
      </div>
      <ErrorLine text={open.error ?? exporting.error} />
      {removing ? (
        <Confirm
          title="Remove this document?"
          text={`“${doc.title}” and everything read from it (its text, facts and labels) leave your library. This cannot be undone.`}
          confirm="Remove"
          busy={remove.busy}
          error={remove.error}
          onCancel={() => setRemoving(false)}
          onConfirm={async () => {
            if (await remove.run(() => api.removeDocument(doc.id))) {
              documentCache.forget(doc.id);
              setRemoving(false);
              noticeBoard.show(`Removed “${doc.title}”.`, "success");
              libraryChanges.notify();
              navigate({ screen: "documents" }, { replace: true });
            }
          }}
        />
      ) : null}
    </header>
  );
}

/** The folder a document is in, as the tree knows it. */
function folderOf(doc: Document, folders: FolderStore) {
  return doc.folderId ? folders.folders.find((f) => f.id === doc.folderId) : undefined;
}

function FolderPanel(props: { doc: Document; onChanged: () => void }) {
  const { doc } = props;
  const { folders } = useAppState();
  const current = folderOf(doc, folders);
  // The form starts at the suggestion, else where the document is now, and
  // follows the document until the person types in it.
  const start = {
    area: doc.suggestedArea ?? current?.area ?? doc.area ?? "",
    name: doc.suggestedFolder ?? current?.name ?? "",
  };
  const [area, setArea] = useState(start.area);
  const [name, setName] = useState(start.name);
  const [touched, setTouched] = useState(false);
  useEffect(() => {
    if (touched) return;
    setArea(start.area);
    setName(start.name);
  }, [start.area, start.name, touched]);
  const action = useAction();
  const file = (a: string, n: string) =>
    action.run(async () => {
      await api.fileDocument(doc.id, a, n);
      noticeBoard.show(`Filed into ${a.trim()} › ${n.trim()}.`, "success");
      setTouched(false);
      libraryChanges.notify();
    });
  const folderNames = [
    ...new Set(folders.folders.filter((f) => f.area.toLowerCase() === area.trim().toLowerCase()).map((f) => f.name)),
  ];
  return (
    <section class="panel" aria-labelledby="folder-head">
      <h2 id="folder-head">Folder</h2>
      {doc.folderName ? (
        <p class="current-folder" data-folder-name={doc.folderName}>
          In <strong>{doc.folderName}</strong>
          {doc.filing === "auto" ? <span class="muted"> (filed by the assistant)</span> : null}
        </p>
      ) : (
        <p class="muted">Not filed yet.</p>
      )}
      <SuggestionActions doc={doc} onChanged={props.onChanged} />
      <form
        class="file-form"
        onSubmit={(e) => {
          e.preventDefault();
          void file(area, name);
        }}
      >
        <Field label="Area">
          <input
            id="file-area"
            value={area}
            list="file-areas"
            placeholder="Home, Money, Health…"
            onInput={(e) => {
              setTouched(true);
              setArea(e.currentTarget.value);
            }}
            required
          />
          <datalist id="file-areas">
            {folders.areaNames().map((a) => (
              <option key={a} value={a} />
            ))}
          </datalist>
        </Field>
        <Field label="Folder">
          <input
            id="file-folder"
            value={name}
            placeholder="Bills, Passport…"
            onInput={(e) => {
              setTouched(true);
              setName(e.currentTarget.value);
            }}
            required
          />
        </Field>
        {/* The area's folders as choices in the form's own flow: a list that
            opened over the form would cover the button below it. */}
        <FolderChoices
          names={folderNames}
          typed={name}
          onPick={(picked) => {
            setTouched(true);
            setName(picked);
          }}
        />
        <ErrorLine text={action.error} />
        <Button type="submit" busy={action.busy} id="file-submit">
          {doc.folderId ? "Move to this folder" : "File into this folder"}
        </Button>
      </form>
    </section>
  );
}

/** Folders whose names hold what was typed, to take with one click; none once one is typed whole. */
function FolderChoices(props: { names: readonly string[]; typed: string; onPick: (name: string) => void }) {
  const typed = props.typed.trim().toLowerCase();
  if (props.names.some((n) => n.toLowerCase() === typed)) return null;
  const shown = props.names.filter((n) => n.toLowerCase().includes(typed)).slice(0, 8);
  if (!shown.length) return null;
  return (
    <p class="folder-choices small" data-folder-choices>
      <span class="muted">Folders here: </span>
      {shown.map((n, i) => (
        <span key={n}>
          {i ? ", " : ""}
          <button type="button" class="button link small in-text" onClick={() => props.onPick(n)}>
            {n}
          </button>
        </span>
      ))}
    </p>
  );
}

function LabelsPanel(props: { doc: Document }) {
  // Nothing is chosen until the person chooses: a label said by mistake
  // would say something untrue about the paper.
  const [kind, setKind] = useState("");
  const [note, setNote] = useState("");
  const action = useAction();
  const labels = useLoad(() => api.listLabels(), [props.doc.id]);
  const shown = (labels.data ?? []).filter((l) => l.documentId === props.doc.id && !l.dismissed);
  const change = (work: () => Promise<unknown>) =>
    action.run(async () => {
      await work();
      labels.reload();
      libraryChanges.notify();
    });
  return (
    <section class="panel" aria-labelledby="labels-head">
      <h2 id="labels-head">Labels</h2>
      {labels.data && shown.length === 0 ? <p class="muted">No labels.</p> : null}
      <ul class="chips">
        {shown.map((l) => (
          <li key={l.kind} class={`label-chip label-${l.kind}`}>
            {labelName(l.kind)}
            {l.note ? <span class="chip-note"> · {shortened(l.note)}</span> : null}
            {l.relatedId ? (
              <button
                type="button"
                class="button link small chip-related"
                onClick={() => navigate({ screen: "document", id: l.relatedId! })}
              >
                Open the other copy
              </button>
            ) : null}
            <button
              type="button"
              class="chip-remove"
              aria-label={`Remove the label ${labelName(l.kind)}`}
              onClick={() => change(() => api.removeLabel(props.doc.id, l.kind))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!kind) return;
          void change(async () => {
            await api.setLabel(props.doc.id, kind, note.trim() || null);
            setNote("");
            setKind("");
          });
        }}
      >
        <select aria-label="Label" class="label-pick" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
          <option value="" disabled>
            Choose a label…
          </option>
          {LABEL_KINDS.map((k) => (
            <option key={k} value={k}>
              {labelName(k)}
            </option>
          ))}
        </select>
        <input
          aria-label="Note (optional)"
          placeholder="Note (optional)"
          value={note}
          onInput={(e) => setNote(e.currentTarget.value)}
        />
        <Button type="submit" busy={action.busy} disabled={!kind}>
          Add
        </Button>
      </form>
      <ErrorLine text={action.error ?? (labels.error && `The labels could not be loaded: ${labels.error}`)} />
    </section>
  );
}

interface FactRow {
  key: number;
  label: string;
  value: string;
  page: string;
}

/** What the paper is and the facts it holds, filled in by hand. */
function FilingPanel(props: { doc: Document; onChanged: () => void }) {
  const { doc } = props;
  const { folders } = useAppState();
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState(doc.title);
  const [area, setArea] = useState(doc.area ?? "");
  const [docType, setDocType] = useState(doc.docType ?? "");
  const [facts, setFacts] = useState<FactRow[]>([{ key: 1, label: "", value: "", page: "" }]);
  const action = useAction();
  const update = (key: number, field: keyof Omit<FactRow, "key">, value: string) =>
    setFacts(facts.map((f) => (f.key === key ? { ...f, [field]: value } : f)));
  const save = () =>
    action.run(async () => {
      const newFacts: NewFact[] = facts
        .filter((f) => f.label.trim() && f.value.trim())
        .map((f) => ({ label: f.label, value: f.value, page: /^\d+$/.test(f.page.trim()) ? Number(f.page) : null }));
      await api.saveFiling({ id: doc.id, title, area, docType, facts: newFacts });
      noticeBoard.show(
        newFacts.length ? `Saved, with ${plural(newFacts.length, "fact")} to review.` : "Saved what this paper is.",
        "success",
      );
      setOpen(false);
      libraryChanges.notify();
    });
  return (
    <section class="panel" aria-labelledby="filing-head">
      <h2 id="filing-head">What this paper is</h2>
      {doc.docType || doc.area ? (
        <p>
          <MetaLine parts={[doc.docType, doc.area]} />
        </p>
      ) : (
        <p class="muted">
          Not described yet. Tell Tessaly what it is and the facts it holds; facts wait for your review.
        </p>
      )}
      {!open ? (
        <Button
          onClick={() => {
            // What the document is now, not what it was when the view opened:
            // filing it into a folder may have given it its area since.
            setTitle(doc.title);
            setArea(doc.area || folderOf(doc, folders)?.area || "");
            setDocType(doc.docType ?? "");
            setFacts([{ key: Date.now(), label: "", value: "", page: "" }]);
            action.clear();
            setOpen(true);
          }}
          id="describe"
        >
          Describe…
        </Button>
      ) : (
        <form
          class="filing-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Field label="Title">
            <input value={title} onInput={(e) => setTitle(e.currentTarget.value)} required />
          </Field>
          <Field label="Area">
            <input
              value={area}
              list="file-areas"
              placeholder="Home, Money, Health…"
              onInput={(e) => setArea(e.currentTarget.value)}
            />
          </Field>
          <Field label="Kind of paper">
            <input
              value={docType}
              placeholder="Passport, invoice, lease…"
              onInput={(e) => setDocType(e.currentTarget.value)}
            />
          </Field>
          <fieldset class="facts-editor">
            <legend>Facts</legend>
            {facts.map((f, i) => (
              <div class="fact-row" key={f.key}>
                <input
                  aria-label={`Fact ${i + 1} label`}
                  placeholder="Label, e.g. Expiry date"
                  value={f.label}
                  onInput={(e) => update(f.key, "label", e.currentTarget.value)}
                />
                <input
                  aria-label={`Fact ${i + 1} value`}
                  placeholder="Value"
                  value={f.value}
                  onInput={(e) => update(f.key, "value", e.currentTarget.value)}
                />
                <input
                  aria-label={`Fact ${i + 1} page`}
                  class="page-input"
                  placeholder="Page"
                  inputMode="numeric"
                  value={f.page}
                  onInput={(e) => update(f.key, "page", e.currentTarget.value)}
                />
              </div>
            ))}
            <Button
              tone="link"
              onClick={() => setFacts([...facts, { key: Date.now(), label: "", value: "", page: "" }])}
            >
              + Another fact
            </Button>
          </fieldset>
          <ErrorLine text={action.error} />
          <div class="form-actions">
            <Button onClick={() => setOpen(false)}>Cancel</Button>
            <Button tone="primary" type="submit" busy={action.busy} id="save-filing">
              Save
            </Button>
          </div>
        </form>
      )}
    </section>
  );
}

function DetailsPanel(props: { doc: Document; textless: boolean }) {
  const { doc } = props;
  const rows: [string, string][] = [
    ["Kind", typeName(doc.mime)],
    ["Size", formatSize(doc.sizeBytes)],
    ["Added", formatDateTime(doc.addedAt)],
    ["Status", statusName(documentStatus(doc, props.textless))],
  ];
  if (doc.pageCount) rows.push(["Pages read", String(doc.pageCount)]);
  if (doc.textMethod) rows.push(["Read as", METHOD_NAMES[doc.textMethod] ?? doc.textMethod]);
  return (
    <section class="panel" aria-labelledby="details-head">
      <h2 id="details-head">Details</h2>
      <dl class="details">
        {rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

const METHOD_NAMES: Record<string, string> = {
  [READING_METHOD.pdf]: "PDF text",
  [READING_METHOD.pdfRecognised]: "PDF with recognised scans",
  [READING_METHOD.recognised]: "Recognised from the image",
  [READING_METHOD.docx]: "Word text",
  [READING_METHOD.sheets]: "Spreadsheet cells",
  [READING_METHOD.text]: "Plain text",
};
