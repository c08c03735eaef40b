// A folder the assistant suggested, on the document: filed there with one
// click, set aside ("Not this": the document stays unfiled and the
// suggestion goes), or asked for afresh.
import { api } from "../../api/commands";
import type { Document } from "../../api/types";
import { Button, ErrorLine } from "../../components/ui";
import { shortened } from "../../lib/format";
import { useAction } from "../../lib/hooks";
import { libraryChanges, noticeBoard } from "../../lib/library";
import { assistantQueue } from "../passes/background";
import { suggestAgain } from "../passes/filing";
import { assistantOn } from "../passes/source";
import "./assistant.css";

export function SuggestionActions(props: { doc: Document; onChanged: () => void }) {
  const { doc } = props;
  const action = useAction();
  const area = doc.suggestedArea?.trim() ?? "";
  const folder = doc.suggestedFolder?.trim() ?? "";
  const suggested = doc.filing === "suggested" && area !== "" && folder !== "";
  const changed = (text: string) => {
    noticeBoard.show(text, "success");
    libraryChanges.notify();
    props.onChanged();
  };
  const again = () =>
    action.run(async () => {
      const [pages, folders] = await Promise.all([api.documentPages(doc.id), api.listFolders()]);
      const done = await assistantQueue.ask((setting) => suggestAgain(doc, pages, folders, setting));
      if (done === null) throw new Error("Turn the assistant on in Settings → Assistant to ask for a suggestion.");
      changed("The assistant suggested again.");
    });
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
        <Button
          id="not-this"
          busy={action.busy}
          onClick={() =>
            void action.run(async () => {
              // An empty suggestion leaves the document out of every folder
              // and takes the suggestion away, in the library, for good.
              await api.refileDocument(doc.id, doc.area ?? "", doc.docType ?? "", {
                area: "",
                folder: "",
                confidence: "low",
                reason: `Not ${area} › ${folder}.`,
              });
              changed("Left unfiled.");
            })
          }
        >
          Not this
        </Button>
        {assistantOn.value ? (
          <Button tone="link" busy={action.busy} onClick={again} id="suggest-again">
            Suggest again
          </Button>
        ) : null}
      </div>
      <ErrorLine text={action.error} />
    </div>
  );
}
