// Short messages at the foot of the window: what an action did, or why it failed.
import { noticeBoard } from "../shared/library";
import "./Notices.css";

export function Notices() {
  const notices = noticeBoard.list();
  return (
    <div class="notices" aria-live="polite">
      {notices.map((notice) => (
        <div key={notice.id} class={`notice ${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"}>
          <span class="notice-text">{notice.text}</span>
          <button
            type="button"
            class="notice-close"
            aria-label="Dismiss"
            onClick={() => noticeBoard.dismiss(notice.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
