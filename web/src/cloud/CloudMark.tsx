// Where a document stands with the cloud, and whether it goes there: shown
// on the document while the library is connected.
import { errorText } from "../api/channel";
import { api } from "../api/commands";
import { noticeBoard } from "../shared/library";
import { useAppState } from "../state";
import "./cloud.css";

const MARK_TEXTS: Record<string, string> = {
  cloud: "In the cloud",
  pending: "Waiting to sync",
  failed: "Couldn't sync; tried again at the next sync",
  local: "Only on this computer",
};

export function CloudMark(props: { id: string }) {
  const syncEngine = useAppState().sync;
  const state = syncEngine.marks.value.get(props.id);
  if (!state) return null;
  const kept = state !== "local";
  return (
    <label class="switch cloud-mark" data-cloud-mark={state}>
      <input
        type="checkbox"
        checked={kept}
        onChange={(e) => {
          const keep = e.currentTarget.checked;
          api.cloudKeep(props.id, keep).then(
            () => {
              // Shown at once; the next pass (soon) sends it up or takes it down.
              syncEngine.marks.value = new Map(syncEngine.marks.value).set(props.id, keep ? "pending" : "local");
              syncEngine.poke(0);
            },
            (error) => noticeBoard.show(errorText(error), "error"),
          );
        }}
      />
      <span>
        Keep in the cloud <span class="muted">· {MARK_TEXTS[state] ?? state}</span>
      </span>
    </label>
  );
}
