// A folder the assistant suggested, on the document: filed there with one
// click, or refused ("Not this": the assistant is asked for another folder,
// told which ones the person refused, so the library never announces a
// suggestion that is not there), or asked for afresh.
import { api } from "../../api/commands";
import type { Document } from "../../api/types";
import { Button, ErrorLine } from "../../components/ui";
import { shortened } from "../../lib/format";
import { useAction } from "../../lib/hooks";
import { libraryChanges, noticeBoard } from "../../shared/library";
import { useAppState } from "../../state";
import { suggestAgain, type Refused } from "../passes/filing";
import { assistantOn } from "../passes/source";
import "./assistant.css";

// The folders refused for each document in this session, so a second "Not
// this" does not bring back the first.
const refusedFolders = new Map<string, Refused[]>();

/** The folder a document is in, as its record names it ("Area › Name"). */
function currentFolder(doc: Document): Refused | null {
  if (!doc.folderName) return null;
  const at = doc.folderName.indexOf(" › ");
  return at < 0
    ? { area: doc.area ?? "", folder: doc.folderName }
    : { area: doc.folderName.slice(0, at), folder: doc.folderName.slice(at + 3) };
}

export function SuggestionActions(props: { doc: Document; onChanged: () => void }) {
  const { doc } = props;
  const assistantQueue = useAppState().assistant;
  const action = useAction();
  const area = doc.suggestedArea?.trim() ?? "";
  const folder = doc.suggestedFolder?.trim() ?? "";
  const suggested = doc.filing === "suggested" && area !== "" && folder !== "";
  const changed = (text: string) => {
    noticeBoard.show(text, "success");
    libraryChanges.notify();
    props.onChanged();
  };
  // Asks for a folder other than those refused; `refuse` is the one the person just turned down.
  const another = (refuse: Refused | null) =>
    action.run(async () => {
      const refused = [...(refusedFolders.get(doc.id) ?? [])];
      if (refuse) refused.push(refuse);
      const [pages, folders] = await Promise.all([api.documentPages(doc.id), api.listFolders()]);
      const suggestion = await assistantQueue.ask((setting) => suggestAgain(doc, pages, folders, setting, refused));
      if (suggestion === null)
        throw new Error("Turn the assistant on in Settings → Assistant to ask for a suggestion.");
      if (refuse) refusedFolders.set(doc.id, refused);
      changed(`The assistant suggests ${suggestion.area} › ${suggestion.folder}.`);
    });
  const again = () => another(doc.filing === "auto" ? currentFolder(doc) : null);
  // Filed by the assistant, or described but in no folder: it may be asked again.
  if (!suggested)
    return assistantOn.value && (doc.filing === "auto" || (doc.status === "filed" && !doc.folderId)) ? (
      <div class="suggestion-actions">
        <Button tone="link" busy={action.busy} onClick={again} id="suggest-again">
          {doc.filing === "auto" ? "Suggest again" : "Suggest a folder"}
        </Button>
        <ErrorLine text={action.error} />
      </div>
    ) : null;
  return (
    <div class="suggestion" data-suggestion={`${area} › ${folder}`}>
      <p>
        Suggested:{" "}
        <strong>
          {area} › {folder}
        </strong>
        {doc.suggestedNew ? <span class="muted"> (a new folder)</span> : null}
      </p>
      {doc.suggestionReason ? <p class="muted small">{shortened(doc.suggestionReason)}</p> : null}
      <div class="suggestion-actions">
        <Button
          tone="primary"
          busy={action.busy}
          id="file-suggested"
          onClick={() =>
            void action.run(async () => {
              await api.fileDocument(doc.id, area, folder);
              changed(`Filed into ${area} › ${folder}.`);
            })
          }
        >
          File in {area} › {folder}
        </Button>
        {assistantOn.value ? (
          <Button
            id="not-this"
            busy={action.busy}
            title="The assistant suggests another folder, told that this one is not right."
            onClick={() => void another({ area, folder })}
          >
            Not this
          </Button>
        ) : null}
      </div>
      <ErrorLine text={action.error} />
    </div>
  );
}
