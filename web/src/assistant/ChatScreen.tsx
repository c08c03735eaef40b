// The chat screen: questions about the library, answered from its own search,
// each answer linked to the pages it comes from. The conversation is kept
// while the person looks at a cited page and comes back.
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { errorText } from "../api/channel";
import { Button, Confirm, ErrorLine } from "../components/ui";
import { navigate } from "../shared/nav";
import { useAppState } from "../state";
import { citationParts, type Source } from "./chat";
import { assistantChoice, currentModel } from "./settings";
import "./ChatScreen.css";

export function ChatScreen(props: { id?: string | undefined }) {
  // The window's one conversation: it outlives a visit to another screen.
  const session = useAppState().chat;
  const question = useSignal("");
  const deleting = useSignal(false);
  const deleteError = useSignal<string | null>(null);

  useEffect(() => {
    if (props.id && props.id !== session.id.peek()) void session.open(props.id);
  }, [props.id]);

  // The newest words stay in sight as the answer streams in.
  const end = useRef<HTMLDivElement>(null);
  const draft = session.draft.value;
  const count = session.turns.value.length;
  useEffect(
    () => end.current?.scrollIntoView?.({ block: "nearest" }),
    [count, draft.length > 0, Math.floor(draft.length / 200)],
  );

  const choice = assistantChoice.value;
  const on = currentModel() !== null;
  const turns = session.turns.value;
  const busy = session.busy.value;

  const submit = () => {
    const text = question.value;
    if (!text.trim() || busy) return;
    question.value = "";
    void session.ask(text);
  };

  return (
    <section class="chat-screen" aria-labelledby="chat-title">
      <div class="screen-head">
        <div>
          <h1 id="chat-title">Ask</h1>
          <p class="muted">
            Questions about your papers, answered from your library's own search, with links to the pages the answer
            comes from.
          </p>
        </div>
        <div class="row-actions">
          <Button id="chat-new" disabled={busy} onClick={() => session.reset()}>
            New chat
          </Button>
          <Button tone="quiet" onClick={() => navigate({ screen: "people", tab: "chats" })}>
            Saved chats
          </Button>
          {turns.length ? (
            <Button tone="quiet" disabled={busy} onClick={() => (deleting.value = true)}>
              Delete chat…
            </Button>
          ) : null}
        </div>
      </div>

      {!on ? (
        <p class="chat-off" role="status">
          The assistant would answer questions about your papers here, searching your library and citing the pages it
          used. Turn it on in{" "}
          <Button tone="link" class="in-text" id="chat-settings" onClick={() => navigate({ screen: "settings" })}>
            Settings → Assistant
          </Button>
          .
        </p>
      ) : null}

      <div class="chat-transcript" aria-live="polite">
        {turns.map((turn, i) => (
          <div key={i} class={`chat-turn ${turn.role}`}>
            <span class="message-role">{turn.role === "user" ? "You" : "Assistant"}</span>
            {turn.role === "assistant" ? (
              <Answer text={turn.content} sources={session.sources.value} />
            ) : (
              <p class="chat-text">{turn.content}</p>
            )}
          </div>
        ))}
        {busy ? (
          <div class="chat-turn assistant pending">
            <span class="message-role">Assistant</span>
            {session.draft.value ? (
              <Answer text={session.draft.value} sources={session.sources.value} />
            ) : (
              <p class="chat-activity muted">
                <span class="spinner small" aria-hidden="true" /> {session.activity.value ?? "Thinking…"}
              </p>
            )}
          </div>
        ) : null}
        <div ref={end} />
      </div>

      <ErrorLine text={session.error.value} />

      <form
        class="chat-ask"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <textarea
          id="chat-question"
          aria-label="Your question"
          rows={2}
          placeholder={on ? "Ask about your papers, e.g. When does my lease end?" : "The assistant is off."}
          disabled={!on}
          value={question.value}
          onInput={(e) => (question.value = e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
        />
        {busy ? (
          <Button id="chat-stop" onClick={() => session.stop()}>
            Stop
          </Button>
        ) : (
          <Button id="chat-send" tone="primary" type="submit" disabled={!on || !question.value.trim()}>
            Ask
          </Button>
        )}
      </form>
      {on && choice ? (
        <p class="muted small">
          {choice.provider === "ollama"
            ? `Answered by ${choice.model} in Ollama, on this computer.`
            : `Answered by ${choice.model} through OpenRouter: your question and the passages its searches find are sent there.`}
        </p>
      ) : null}

      {deleting.value ? (
        <Confirm
          title="Delete this chat?"
          text="The saved conversation is deleted from your library."
          confirm="Delete"
          error={deleteError.value}
          onCancel={() => (deleting.value = false)}
          onConfirm={async () => {
            try {
              await session.remove();
              deleting.value = false;
              deleteError.value = null;
            } catch (error) {
              deleteError.value = errorText(error);
            }
          }}
        />
      ) : null}
    </section>
  );
}

function shortTitle(title: string): string {
  return title.length > 40 ? `${title.slice(0, 39)}…` : title;
}

/** An answer's text with its citations as links to the cited pages. */
export function Answer(props: { text: string; sources: Record<string, Source> }) {
  return (
    <p class="chat-text">
      {citationParts(props.text, props.sources).map((part, i) =>
        "text" in part ? (
          part.text
        ) : (
          <button
            key={i}
            type="button"
            class="chat-cite"
            data-document={part.source.documentId}
            data-page={part.page ?? undefined}
            title={`Open “${part.source.title}”${part.page ? ` at page ${part.page}` : ""}`}
            onClick={() =>
              navigate({
                screen: "document",
                id: part.source.documentId,
                ...(part.page ? { page: part.page } : {}),
              })
            }
          >
            {`${shortTitle(part.source.title)}${part.page ? `, p. ${part.page}` : ""}`}
          </button>
        ),
      )}
    </p>
  );
}
