// The assistant on one document: what it is doing with it, why it could not
// (with a way to try again), and the dates it proposes for the calendar.
import type { Document } from "../../api/types";
import { ErrorLine } from "../../components/ui";
import { today } from "../../lib/format";
import { useLoad } from "../../lib/hooks";
import { useAppState } from "../../state";
import { loadProposals } from "../passes/proposals";
import { AssistantHint } from "./AssistantHint";
import { PASS_WORDS } from "./AssistantStatus";
import { ProposalList } from "./Proposals";
import "./assistant.css";

const FAILED_WORDS = {
  filing: "file this paper",
  labels: "check this paper's labels",
  people: "find the people in this paper",
};

export function DocumentAssistant(props: { doc: Document }) {
  const { doc } = props;
  const q = useAppState().assistant;
  const proposals = useLoad(() => loadProposals(today(), doc.id), [doc.id, doc.status]);
  const working = q.working.value.find((w) => w.documentId === doc.id);
  const pass =
    working?.pass === "filing" || working?.pass === "labels" || working?.pass === "people" ? working.pass : null;
  const failure = q.failures.value.get(doc.id);
  const list = proposals.data ?? [];
  return (
    <section class="panel document-assistant" aria-labelledby="assistant-head" data-proposals={list.length}>
      <h2 id="assistant-head">Assistant</h2>
      <AssistantHint>The assistant would suggest a folder, the facts and the dates of this paper.</AssistantHint>
      {pass ? (
        <p class="muted small" role="status">
          {PASS_WORDS[pass]} this paper…
        </p>
      ) : null}
      {failure ? (
        <div class="assistant-failure" role="alert">
          <p class="small">
            The assistant could not {FAILED_WORDS[failure.pass]}: {failure.message} Nothing of it was stored.
          </p>
          <button type="button" class="button small" onClick={() => q.tryAgain(doc.id)}>
            Try again
          </button>
        </div>
      ) : null}
      {list.length ? (
        <ProposalList proposals={list} onChanged={proposals.reload} />
      ) : !working && !failure ? (
        <p class="muted small">No dates to add to the calendar.</p>
      ) : null}
      <ErrorLine text={proposals.error} />
    </section>
  );
}
