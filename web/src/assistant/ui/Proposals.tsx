// Dates read from papers, proposed as calendar events: added with one click
// (the paper comes with it, to bring along) or dismissed for good.
import type { EventProposal } from "../passes/proposals";
import { acceptProposal, dismissProposal, loadProposals } from "../passes/proposals";
import { Button, ErrorLine } from "../../components/ui";
import { formatCalendarDate, today } from "../../lib/format";
import { useAction, useLoad } from "../../lib/hooks";
import { noticeBoard } from "../../shared/library";
import { navigate } from "../../shared/nav";
import { remindSoon } from "../../shared/reminders";
import { AssistantHint } from "./AssistantHint";
import "./assistant.css";

export function ProposalList(props: { proposals: EventProposal[]; onChanged: () => void; showDocument?: boolean }) {
  return (
    <ul class="proposals">
      {props.proposals.map((p) => (
        <ProposalItem key={p.key} proposal={p} onChanged={props.onChanged} showDocument={props.showDocument ?? false} />
      ))}
    </ul>
  );
}

function ProposalItem(props: { proposal: EventProposal; onChanged: () => void; showDocument: boolean }) {
  const p = props.proposal;
  const action = useAction();
  return (
    <li class="proposal" data-proposal={p.key}>
      <strong>{p.title}</strong>
      <p class="muted small">
        {`${formatCalendarDate(p.date)}${p.time ? ` at ${p.time}` : ""} · from ${p.source}${p.page != null ? `, page ${p.page}` : ""}`}
        {props.showDocument ? (
          <>
            {" "}
            ·{" "}
            <button
              type="button"
              class="button link small"
              onClick={() => navigate({ screen: "document", id: p.documentId, ...(p.page ? { page: p.page } : {}) })}
            >
              {p.documentTitle}
            </button>
          </>
        ) : null}
      </p>
      <div class="proposal-actions">
        <Button
          tone="primary"
          class="small"
          busy={action.busy}
          data-action="accept"
          onClick={() =>
            void action.run(async () => {
              await acceptProposal(p);
              // An appointment within the hour is due at once, not at the next minute's check.
              remindSoon();
              noticeBoard.show(`Added “${p.title}” to the calendar.`, "success");
              props.onChanged();
            })
          }
        >
          Add to calendar
        </Button>
        <Button
          class="small"
          busy={action.busy}
          data-action="dismiss"
          onClick={() =>
            void action.run(async () => {
              await dismissProposal(p);
              props.onChanged();
            })
          }
        >
          Dismiss
        </Button>
      </div>
      <ErrorLine text={action.error} />
    </li>
  );
}

/** On the calendar: every date proposed from the papers. */
export function ProposedEvents(props: { onAccepted: () => void }) {
  const proposals = useLoad(() => loadProposals(today()), []);
  const list = proposals.data ?? [];
  return (
    <>
      <AssistantHint>
        The assistant would propose the expiry, renewal, due and appointment dates it reads in your papers.
      </AssistantHint>
      {list.length ? (
        <section class="panel proposed-events" aria-labelledby="proposed-head">
          <h2 id="proposed-head">Dates found in your papers</h2>
          <ProposalList
            proposals={list}
            showDocument
            onChanged={() => {
              proposals.reload();
              props.onAccepted();
            }}
          />
        </section>
      ) : null}
      <ErrorLine text={proposals.error} />
    </>
  );
}
