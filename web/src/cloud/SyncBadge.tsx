// The sync state in one place, at the top of the window: a click leads to
// the cloud settings. Nothing shows while sync is off.
import { navigate } from "../shared/nav";
import { statusText } from "./engine";
import { useAppState } from "../state";
import "./cloud.css";

export function SyncBadge() {
  const status = useAppState().sync.status.value;
  if (status.kind === "off") return null;
  return (
    <button
      type="button"
      class="cloud-badge button link"
      data-state={status.kind}
      role="status"
      title="Cloud sync settings"
      onClick={() => {
        navigate({ screen: "settings" });
        requestAnimationFrame(() => document.getElementById("cloud")?.scrollIntoView({ block: "start" }));
      }}
    >
      {statusText(status)}
    </button>
  );
}
