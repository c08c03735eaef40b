// The screens, and under Documents the tree of areas and folders with their
// counts; a folder can be renamed or moved to another area from here.
import { useEffect, useState } from "preact/hooks";
import { api } from "../api/commands";
import type { Folder } from "../api/types";
import { groupAreas, planFolderChange } from "../lib/folders";
import { plural } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { libraryChanges, noticeBoard } from "../shared/library";
import { navigate, type DocumentFilter, type Route } from "../shared/nav";
import { AssistantStatus } from "../assistant/ui/AssistantStatus";
import { useAppState } from "../state";
import { Icon } from "../components/icons";
import { Button, ErrorLine, Field, FormActions, Modal } from "../components/ui";
import "./Sidebar.css";

const SCREENS: [Route["screen"], string][] = [
  ["documents", "Documents"],
  ["facts", "Facts to review"],
  ["calendar", "Calendar"],
  ["people", "People"],
  ["chat", "Ask"],
  ["settings", "Settings"],
];

function sameFilter(a: DocumentFilter | undefined, b: DocumentFilter): boolean {
  const x = a ?? { kind: "all" };
  if (x.kind !== b.kind) return false;
  if (x.kind === "folder" && b.kind === "folder") return x.folderId === b.folderId;
  if (x.kind === "area" && b.kind === "area") return x.area === b.area;
  return true;
}

export function Sidebar(props: { route: Route }) {
  const folderStore = useAppState().folders;
  useEffect(() => void folderStore.load(), []);
  const stats = useLoad(() => api.libraryStats(), [libraryChanges.revision.value]);
  const pending = stats.data?.pendingFacts ?? null;
  const [editing, setEditing] = useState<Folder | null>(null);
  const current = props.route.screen === "document" ? "documents" : props.route.screen;
  const filter = props.route.screen === "documents" ? props.route.filter : undefined;
  const areas = groupAreas(folderStore.folders);

  return (
    <nav class="sidebar" aria-label="Tessaly">
      <ul class="nav">
        {SCREENS.map(([screen, name]) => (
          <li key={screen}>
            <button
              type="button"
              class={current === screen ? "nav-item current" : "nav-item"}
              aria-current={current === screen ? "page" : undefined}
              data-nav={screen}
              onClick={() => navigate({ screen } as Route)}
            >
              <Icon name={screen} />
              {name}
              {screen === "facts" && pending ? (
                <span class="count" aria-label={`${pending} waiting`}>
                  {pending}
                </span>
              ) : null}
            </button>
          </li>
        ))}
      </ul>
      <h2 class="sidebar-head">Folders</h2>
      <ul class="tree" aria-label="Folders">
        <TreeItem
          label="All documents"
          current={props.route.screen === "documents" && sameFilter(filter, { kind: "all" })}
          filter={{ kind: "all" }}
        />
        <TreeItem
          label="Not filed"
          current={sameFilter(filter, { kind: "unfiled" }) && props.route.screen === "documents"}
          filter={{ kind: "unfiled" }}
        />
        {areas.map((area) => (
          <li key={area.name} class="tree-area">
            <button
              type="button"
              class={
                props.route.screen === "documents" && sameFilter(filter, { kind: "area", area: area.name })
                  ? "tree-item area current"
                  : "tree-item area"
              }
              onClick={() => navigate({ screen: "documents", filter: { kind: "area", area: area.name } })}
            >
              <span class="tree-name">{area.name}</span>
              <span class="count quiet">{area.documents}</span>
            </button>
            <ul>
              {area.folders.map((folder) => (
                <li key={folder.id} class="tree-folder">
                  <button
                    type="button"
                    class={
                      props.route.screen === "documents" && sameFilter(filter, { kind: "folder", folderId: folder.id })
                        ? "tree-item current"
                        : "tree-item"
                    }
                    data-folder={folder.name}
                    onClick={() => navigate({ screen: "documents", filter: { kind: "folder", folderId: folder.id } })}
                  >
                    <span class="tree-name">{folder.name}</span>
                    <span class="count quiet">{folder.documents}</span>
                  </button>
                  <button
                    type="button"
                    class="tree-more"
                    aria-label={`Rename or move ${folder.name}`}
                    title="Rename or move"
                    onClick={() => setEditing(folder)}
                  >
                    ⋯
                  </button>
                </li>
              ))}
            </ul>
          </li>
        ))}
        {folderStore.loaded && areas.length === 0 && !folderStore.error ? (
          <li class="tree-empty">No folders yet. Open a document and file it into a folder to start one.</li>
        ) : null}
      </ul>
      <ErrorLine text={folderStore.error} />
      <AssistantStatus />
      {editing ? <FolderEditor folder={editing} route={props.route} onClose={() => setEditing(null)} /> : null}
    </nav>
  );
}

function TreeItem(props: { label: string; current: boolean; filter: DocumentFilter }) {
  return (
    <li>
      <button
        type="button"
        class={props.current ? "tree-item current" : "tree-item"}
        onClick={() => navigate({ screen: "documents", filter: props.filter })}
      >
        <span class="tree-name">{props.label}</span>
      </button>
    </li>
  );
}

function FolderEditor(props: { folder: Folder; route: Route; onClose: () => void }) {
  const folderStore = useAppState().folders;
  const [name, setName] = useState(props.folder.name);
  const [area, setArea] = useState(props.folder.area);
  const action = useAction();
  const plan = planFolderChange(props.folder, name, area, folderStore.folders);
  const save = () =>
    action.run(async () => {
      // Decided on the tree as the library holds it now, before anything changes.
      await folderStore.load();
      const folder = folderStore.folders.find((f) => f.id === props.folder.id);
      if (!folder) throw new Error("This folder is no longer in your library.");
      const fresh = planFolderChange(folder, name, area, folderStore.folders);
      if (fresh.kind === "refused") throw new Error(fresh.reason);
      if (fresh.kind === "change") {
        let id = folder.id;
        try {
          if (fresh.rename !== null && fresh.renameFirst) await api.renameFolder(id, fresh.rename);
          if (fresh.move !== null) id = await api.moveFolder(id, fresh.move);
          if (fresh.rename !== null && !fresh.renameFirst) await api.renameFolder(id, fresh.rename);
        } finally {
          // Whatever happened, the tree shows what the library holds.
          libraryChanges.notify();
        }
        if (fresh.joins)
          noticeBoard.show(`“${folder.name}” joined ${fresh.joins.area} › ${fresh.joins.name}.`, "success");
        const route = props.route;
        if (
          id !== folder.id &&
          route.screen === "documents" &&
          route.filter?.kind === "folder" &&
          route.filter.folderId === folder.id
        )
          navigate({ screen: "documents", filter: { kind: "folder", folderId: id } }, { replace: true });
      }
      props.onClose();
    });
  return (
    <Modal title={`Folder “${props.folder.name}”`} onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Field label="Name">
          <input id="folder-name" value={name} onInput={(e) => setName(e.currentTarget.value)} required />
        </Field>
        <Field label="Area" hint="A folder of the same name in that area is joined with this one.">
          <input
            id="folder-area"
            value={area}
            list="area-names"
            onInput={(e) => setArea(e.currentTarget.value)}
            required
          />
          <datalist id="area-names">
            {folderStore.areaNames().map((a) => (
              <option key={a} value={a} />
            ))}
          </datalist>
        </Field>
        {plan.kind === "change" && plan.joins ? (
          <p class="folder-plan muted small">
            Saving puts its documents into {plan.joins.area} › {plan.joins.name}, which holds{" "}
            {plural(plan.joins.documents, "document")}.
          </p>
        ) : null}
        {plan.kind === "refused" && name.trim() && area.trim() && !action.error ? (
          <p class="folder-plan muted small">{plan.reason}</p>
        ) : null}
        <FormActions error={action.error} busy={action.busy} onCancel={props.onClose}>
          Save
        </FormActions>
      </form>
    </Modal>
  );
}
