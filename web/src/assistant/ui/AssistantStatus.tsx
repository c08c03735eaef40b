// The assistant's one place in the window: in the sidebar, what it is doing
// now and how far the round has come, why it cannot go on, and the switch
// to pause it.
import { useState } from "preact/hooks";
import { api } from "../../api/commands";
import { Button, ErrorLine, ProgressBar } from "../../components/ui";
import { useAction } from "../../lib/hooks";
import { navigate } from "../../shared/nav";
import { useAppState } from "../../state";
import { RECHECKED_KINDS } from "../passes/labels";
import type { LibraryPassName, PassName } from "../passes/assistantQueue";
import { assistantOn } from "../passes/source";
import "./assistant.css";

export const PASS_WORDS: Record<PassName, string> = {
  filing: "Filing",
  labels: "Checking the labels of",
  people: "Finding people in",
};

/** What the passes over the whole library are doing, and what failed when one did. */
export const LIBRARY_WORDS: Record<LibraryPassName, { doing: string; failed: string }> = {
  duplicates: { doing: "Looking for papers kept twice", failed: "look for papers kept twice" },
  opportunities: {
    doing: "Looking for opportunities in your facts and profile",
    failed: "look for opportunities in your facts and profile",
  },
};

export function AssistantStatus() {
  const q = useAppState().assistant;
  const recheck = useAction();
  const [asked, setAsked] = useState(false);
  const working = q.working.value;
  const { done, total } = q.progress.value;
  const state = !assistantOn.value
    ? "off"
    : q.paused.value
      ? "paused"
      : q.problem.value
        ? "problem"
        : working.length || done < total
          ? "working"
          : "idle";
  return (
    <section class="assistant-status" aria-label="Assistant" data-assistant={state} role="status">
      <p class="assistant-line">
        <span class="assistant-dot" aria-hidden="true" />
        <strong>Assistant</strong>{" "}
        <span class="muted">
          {state === "off"
            ? "off"
            : state === "paused"
              ? "paused"
              : state === "problem"
                ? "stopped"
                : state === "working"
                  ? `${done} of ${total}`
                  : "up to date"}
        </span>
      </p>
      {state === "off" ? (
        <p class="muted small">
          Files, labels, contacts and dates are yours to add by hand.{" "}
          <button type="button" class="button link small" onClick={() => navigate({ screen: "settings" })}>
            Turn it on in Settings → Assistant
          </button>
        </p>
      ) : null}
      {state === "working" ? (
        <>
          <ProgressBar fraction={total ? done / total : null} label="The assistant's round" />
          {working.map((w) =>
            w.pass === "duplicates" || w.pass === "opportunities" ? (
              <p key={w.pass} class="assistant-current small" data-pass={w.pass}>
                {LIBRARY_WORDS[w.pass].doing}…
              </p>
            ) : (
              <p key={w.pass} class="assistant-current small" data-pass={w.pass}>
                {PASS_WORDS[w.pass]}{" "}
                <button
                  type="button"
                  class="button link small"
                  onClick={() => navigate({ screen: "document", id: w.documentId })}
                >
                  “{w.title}”
                </button>
              </p>
            ),
          )}
        </>
      ) : null}
      {state === "problem" ? (
        <>
          <p class="assistant-problem" role="alert">
            {q.problem.value}
          </p>
          <p class="muted small">Nothing was stored. It tries again by itself in a while.</p>
        </>
      ) : null}
      {state !== "off" && q.libraryFailure.value ? (
        <p class="assistant-failure small" role="alert">
          The assistant could not {LIBRARY_WORDS[q.libraryFailure.value.pass].failed}: {q.libraryFailure.value.message}
        </p>
      ) : null}
      {state !== "off" ? (
        <div class="assistant-actions">
          {state === "paused" ? (
            <Button tone="link" class="small" onClick={() => q.resume()} id="assistant-resume">
              Resume
            </Button>
          ) : (
            <Button tone="link" class="small" onClick={() => q.pause()} id="assistant-pause">
              Pause
            </Button>
          )}
          {state === "problem" || q.libraryFailure.value ? (
            <Button tone="link" class="small" onClick={() => q.tryAgain()}>
              Try again
            </Button>
          ) : null}
          {state === "idle" && !asked ? (
            <Button
              tone="link"
              class="small"
              busy={recheck.busy}
              title="The assistant looks at every document's labels again; yours and those you removed stay as they are."
              onClick={() =>
                void recheck.run(async () => {
                  await api.resetLabelChecks(RECHECKED_KINDS);
                  setAsked(true);
                  q.kick();
                })
              }
            >
              Check labels again
            </Button>
          ) : null}
        </div>
      ) : null}
      <ErrorLine text={recheck.error} />
    </section>
  );
}
