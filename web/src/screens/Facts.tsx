// Facts read from documents wait here for review: confirm, correct or reject.
import { useState } from "preact/hooks";
import { api } from "../api/commands";
import type { Fact, FactStatus } from "../api/types";
import { AssistantHint } from "../assistant/ui/AssistantHint";
import { Button, Empty, ErrorLine, Loading, Tabs } from "../components/ui";
import { plural } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { libraryChanges } from "../shared/library";
import { navigate } from "../shared/nav";
import "./Facts.css";

export function FactsScreen() {
  const [status, setStatus] = useState<FactStatus>("pending");
  const facts = useLoad(() => api.listFacts(status), [status]);
  const settled = () => {
    facts.reload();
    libraryChanges.notify();
  };
  return (
    <section class="facts-screen" aria-labelledby="facts-title">
      <div class="screen-head">
        <div>
          <h1 id="facts-title">Facts</h1>
          <p class="muted">Check what was read from your papers. Confirmed facts build your profile and calendar.</p>
        </div>
      </div>
      <Tabs
        label="Facts"
        value={status}
        onChange={setStatus}
        options={[
          ["pending", "To review"],
          ["approved", "Confirmed"],
          ["rejected", "Rejected"],
        ]}
      />
      <AssistantHint>The assistant would add the facts of each paper it reads here, for you to check.</AssistantHint>
      <ErrorLine text={facts.error} />
      {facts.loading && !facts.data ? <Loading /> : null}
      {facts.data && facts.data.length === 0 ? (
        <Empty
          title={
            status === "pending"
              ? "Nothing to review"
              : status === "approved"
                ? "No confirmed facts yet"
                : "No rejected facts"
          }
        >
          {status === "pending"
            ? "Facts appear here when a document is described: open a document and choose Describe to add the facts it holds."
            : "Facts you settle in To review appear here."}
        </Empty>
      ) : null}
      {facts.data && facts.data.length > 0 ? (
        <>
          <p class="muted small">{plural(facts.data.length, "fact")}</p>
          <ul class="fact-list">
            {facts.data.map((fact) => (
              <FactItem key={fact.id} fact={fact} onSettled={settled} />
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}

function FactItem(props: { fact: Fact; onSettled: () => void }) {
  const { fact } = props;
  const [value, setValue] = useState(fact.value);
  const action = useAction();
  const settle = (status: FactStatus) =>
    action.run(async () => {
      const corrected = value.trim() && value.trim() !== fact.value ? value : null;
      await api.settleFact(fact.id, status, corrected);
      props.onSettled();
    });
  return (
    <li class="fact" data-fact={fact.id}>
      <div class="fact-head">
        <span class="fact-label">{fact.label}</span>
        <button
          type="button"
          class="button link small"
          onClick={() =>
            navigate({ screen: "document", id: fact.documentId, ...(fact.page ? { page: fact.page } : {}) })
          }
        >
          {`${fact.documentTitle}${fact.page != null ? `, page ${fact.page}` : ""}`}
        </button>
      </div>
      <div class="fact-body">
        <input
          class="fact-value"
          aria-label={`Value of ${fact.label}`}
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        {fact.status !== "approved" ? (
          <Button tone="primary" busy={action.busy} onClick={() => settle("approved")} data-action="confirm">
            {value.trim() !== fact.value && value.trim() ? "Correct and confirm" : "Confirm"}
          </Button>
        ) : null}
        {fact.status !== "rejected" ? (
          <Button onClick={() => settle("rejected")} data-action="reject">
            Reject
          </Button>
        ) : null}
        {fact.status !== "pending" ? (
          <Button tone="quiet" onClick={() => settle("pending")}>
            Back to review
          </Button>
        ) : null}
      </div>
      <ErrorLine text={action.error} />
    </li>
  );
}
