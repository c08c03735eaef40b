// Settings → Assistant: off, the OpenRouter gateway with the person's key and
// a model from its list, or a local Ollama with a model that fits this
// computer's memory. Says in one sentence what leaves the computer.
import { useSignal, type Signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { api, GATEWAY_SECRET } from "../api/commands";
import { errorText } from "../api/channel";
import { Button, ErrorLine, ProgressBar } from "../components/ui";
import { noticeBoard } from "../shared/library";
import { ModelError, type ProviderName } from "./model";
import {
  isOriginRefusal,
  localModels,
  pullModel,
  pullStep,
  suggestedLocalModel,
  type LocalModel,
  type PullProgress,
} from "./providers/ollama";
import { checkGatewayKey, gatewayModels, type GatewayModel } from "./providers/openrouter";
import { assistantChoice } from "./settings";
import "./AssistantSettings.css";

/** The key as it may be shown: its last four characters only. */
export function maskedKey(key: string): string {
  const tail = key.length > 8 ? key.slice(-4) : "";
  return `••••••••${tail}`;
}

/**
 * What a model is given, whichever it is: everything the passes and the chat
 * put into a request (the prompts in passes/ and chat.ts), and nothing else.
 */
const WHAT_IS_SENT =
  "the read text of the document it is working on, with its file name and title, the facts read from it, the names your papers give you and the names of your folders; to find opportunities, your confirmed facts and your profile; and in a chat, your question and the excerpts and pages its searches find in any of your documents";

/** What leaves the computer with the assistant set as it is, in one sentence. */
export function disclosure(provider: ProviderName | null): string {
  if (provider === "openrouter")
    return `The assistant sends OpenRouter, over the internet, ${WHAT_IS_SENT}; your files themselves, your library's keys and the rest of your library stay on this computer.`;
  if (provider === "ollama")
    return `The assistant sends Ollama, running on this computer, ${WHAT_IS_SENT}; none of it leaves the computer.`;
  return "The assistant is off, so nothing is sent to any model; pick a provider to have your papers read, filed and answered for you.";
}

const OPTIONS: [ProviderName | "off", string][] = [
  ["off", "Off"],
  ["openrouter", "OpenRouter (online)"],
  ["ollama", "Ollama (on this computer)"],
];

export function AssistantSettings() {
  const choice = assistantChoice.value;
  const provider = choice?.provider ?? null;
  const pick = (value: ProviderName | "off") => {
    if (value === "off") assistantChoice.value = null;
    else if (value !== provider) assistantChoice.value = { provider: value, model: "" };
  };
  return (
    <section class="settings-section assistant-settings" aria-labelledby="assistant-head" id="assistant">
      <h2 id="assistant-head">Assistant</h2>
      <p class="assistant-disclosure" id="assistant-disclosure">
        {disclosure(provider)}
      </p>
      <div class="assistant-providers" role="radiogroup" aria-label="Assistant provider">
        {OPTIONS.map(([value, label]) => (
          <label key={value} class="choice">
            <input
              type="radio"
              name="assistant-provider"
              value={value}
              checked={(provider ?? "off") === value}
              onChange={() => pick(value)}
            />
            {label}
          </label>
        ))}
      </div>
      {choice && !choice.model ? <p class="muted">Pick a model below to turn the assistant on.</p> : null}
      {provider === "openrouter" ? <GatewayModels /> : null}
      {provider === "ollama" ? <LocalServer /> : null}
      <GatewayKey active={provider === "openrouter"} />
    </section>
  );
}

function useTask() {
  const busy = useSignal(false);
  const error = useSignal<string | null>(null);
  const run = async (task: () => Promise<unknown>) => {
    busy.value = true;
    error.value = null;
    try {
      await task();
      return true;
    } catch (e) {
      error.value = errorText(e);
      return false;
    } finally {
      busy.value = false;
    }
  };
  return { busy, error, run };
}

function GatewayKey(props: { active: boolean }) {
  const stored = useSignal<string | null | undefined>(undefined);
  const input = useSignal("");
  const editing = useSignal(false);
  const task = useTask();
  const load = () => task.run(async () => (stored.value = await api.getSecret(GATEWAY_SECRET)));
  useEffect(() => void load(), []);

  if (stored.value === undefined) return <ErrorLine text={task.error.value} />;
  if (!props.active && !stored.value) return null;

  const save = () =>
    task.run(async () => {
      const key = input.value.trim();
      await checkGatewayKey(key);
      await api.setSecret(GATEWAY_SECRET, key);
      input.value = "";
      editing.value = false;
      stored.value = key;
      noticeBoard.show("The OpenRouter key is saved in this computer's keyring.", "success");
    });

  return (
    <div class="assistant-key">
      <h3>OpenRouter key</h3>
      {stored.value && !editing.value ? (
        <div class="row-actions">
          <span class="mono" aria-label="Saved key, hidden">
            {maskedKey(stored.value)}
          </span>
          <Button onClick={() => (editing.value = true)}>Replace…</Button>
          <Button
            tone="quiet"
            busy={task.busy.value}
            onClick={() =>
              task.run(async () => {
                await api.removeSecret(GATEWAY_SECRET);
                stored.value = null;
              })
            }
          >
            Remove
          </Button>
        </div>
      ) : (
        <form
          class="inline-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <input
            type="password"
            autocomplete="off"
            aria-label="OpenRouter key"
            placeholder="Paste the key"
            value={input.value}
            onInput={(e) => (input.value = e.currentTarget.value)}
            required
          />
          <Button tone="primary" type="submit" busy={task.busy.value}>
            Save key
          </Button>
          {editing.value ? <Button onClick={() => (editing.value = false)}>Cancel</Button> : null}
        </form>
      )}
      <p class="muted small">
        The key is kept in this computer's keyring, never in the library, and goes only to OpenRouter.
      </p>
      <ErrorLine text={task.error.value} />
    </div>
  );
}

function price(model: GatewayModel): string {
  if (model.promptPrice === null) return "";
  if (model.promptPrice === 0) return " — free";
  return ` — $${model.promptPrice.toFixed(2)} per million words read`;
}

function GatewayModels() {
  const models = useSignal<GatewayModel[] | null>(null);
  const filter = useSignal("");
  const task = useTask();
  const load = () => task.run(async () => (models.value = await gatewayModels()));
  useEffect(() => void load(), []);

  const chosen = assistantChoice.value?.model ?? "";
  const words = filter.value.trim().toLowerCase();
  const shown = (models.value ?? [])
    .filter((m) => !words || m.name.toLowerCase().includes(words) || m.id.toLowerCase().includes(words))
    .slice(0, 200);
  return (
    <div class="assistant-models">
      <h3>Model</h3>
      {chosen ? (
        <p>
          Using <span class="mono">{chosen}</span>.
        </p>
      ) : null}
      {models.value ? (
        <>
          <input
            type="search"
            aria-label="Find a model"
            placeholder="Find a model"
            value={filter.value}
            onInput={(e) => (filter.value = e.currentTarget.value)}
          />
          <select
            id="gateway-model"
            aria-label="OpenRouter model"
            size={8}
            value={chosen}
            onChange={(e) => (assistantChoice.value = { provider: "openrouter", model: e.currentTarget.value })}
          >
            {shown.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
                {price(m)}
              </option>
            ))}
          </select>
        </>
      ) : task.busy.value ? (
        <p class="muted">Loading OpenRouter's models…</p>
      ) : (
        <Button onClick={() => void load()}>Load the list of models</Button>
      )}
      <ErrorLine text={task.error.value} />
    </div>
  );
}

function gigabytes(bytes: number): string {
  return `${(bytes / 1e9).toFixed(1)} GB`;
}

async function waitForServer(models: Signal<LocalModel[] | null>): Promise<void> {
  for (let i = 0; i < 30; i++) {
    try {
      models.value = await localModels();
      return;
    } catch (error) {
      // It started, and turns the window away: waiting longer changes nothing.
      if (isOriginRefusal(error)) throw error;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
  throw new Error("Ollama did not start; open it yourself, then come back here.");
}

function LocalServer() {
  const installed = useSignal<boolean | null>(null);
  const memory = useSignal<number | null>(null);
  const models = useSignal<LocalModel[] | null>(null);
  const offline = useSignal(false);
  // Ollama runs but refuses the window's origin: why, and how to allow it.
  const refused = useSignal<string | null>(null);
  const progress = useSignal<PullProgress | null>(null);
  const pulling = useSignal<AbortController | null>(null);
  const task = useTask();

  const refresh = () =>
    localModels().then(
      (found) => {
        models.value = found;
        offline.value = false;
        refused.value = null;
      },
      (error: unknown) => {
        refused.value = isOriginRefusal(error) ? errorText(error) : null;
        offline.value = refused.value === null;
      },
    );
  useEffect(() => {
    api.ollamaInstalled().then(
      (value) => (installed.value = value),
      () => (installed.value = null),
    );
    api.memoryGb().then(
      (value) => (memory.value = value),
      () => (memory.value = null),
    );
    void refresh();
    return () => pulling.peek()?.abort();
  }, []);

  const suggested = memory.value !== null ? suggestedLocalModel(memory.value) : null;
  const chosen = assistantChoice.value?.model ?? "";
  const names = (models.value ?? []).map((m) => m.name);
  // A choice made before this screen opened stands; otherwise the suggested
  // model is taken as soon as it is there.
  useEffect(() => {
    if (!chosen && suggested && names.includes(suggested.model))
      assistantChoice.value = { provider: "ollama", model: suggested.model };
  }, [chosen, suggested?.model, names.join("\n")]);

  const start = () =>
    task.run(async () => {
      await api.openOllama();
      try {
        await waitForServer(models);
      } catch (error) {
        if (!isOriginRefusal(error)) throw error;
        refused.value = errorText(error);
      }
      offline.value = false;
    });

  const pull = (model: string) =>
    task.run(async () => {
      const controller = new AbortController();
      pulling.value = controller;
      progress.value = { status: "starting", completed: null, total: null };
      try {
        await pullModel(model, (p) => (progress.value = p), controller.signal);
        await refresh();
        assistantChoice.value = { provider: "ollama", model };
      } catch (error) {
        // Cancelled by the person: nothing to report.
        if (!(error instanceof ModelError && error.kind === "cancelled")) throw error;
      } finally {
        pulling.value = null;
        progress.value = null;
      }
    });

  const p = progress.value;
  return (
    <div class="assistant-local">
      {memory.value !== null && suggested ? (
        <p>
          This computer has {memory.value} GB of memory; <span class="mono">{suggested.model}</span> (about{" "}
          {suggested.downloadGb} GB to download) suits it.
        </p>
      ) : null}
      {installed.value === false && offline.value ? (
        <p class="muted">Ollama is not installed on this computer. Install it, then come back here.</p>
      ) : null}
      {refused.value ? (
        <p class="assistant-refused" role="alert" id="ollama-refused">
          {refused.value}
        </p>
      ) : null}
      {offline.value && installed.value !== false ? (
        <div class="row-actions">
          <span>Ollama is not running.</span>
          <Button id="start-ollama" busy={task.busy.value} onClick={() => void start()}>
            Start Ollama
          </Button>
        </div>
      ) : null}
      {models.value ? (
        <>
          <h3>Model</h3>
          {models.value.length ? (
            <select
              id="local-model"
              aria-label="Ollama model"
              value={chosen}
              onChange={(e) => (assistantChoice.value = { provider: "ollama", model: e.currentTarget.value })}
            >
              {!chosen ? <option value="">Pick a model</option> : null}
              {models.value.map((m) => (
                <option key={m.name} value={m.name}>
                  {m.name}
                  {m.sizeBytes ? ` (${gigabytes(m.sizeBytes)})` : ""}
                </option>
              ))}
            </select>
          ) : (
            <p class="muted">Ollama holds no models yet.</p>
          )}
          {suggested && !names.includes(suggested.model) && !p ? (
            <Button id="pull-model" onClick={() => void pull(suggested.model)}>
              Download {suggested.model}
            </Button>
          ) : null}
        </>
      ) : null}
      {p ? (
        <div class="assistant-pull">
          <ProgressBar
            fraction={p.total ? (p.completed ?? 0) / p.total : null}
            label={`Downloading ${suggested?.model ?? "the model"}`}
          />
          <span class="muted small" id="pull-step">
            {pullStep(p.status)}
            {p.total ? ` — ${gigabytes(p.completed ?? 0)} of ${gigabytes(p.total)}` : ""}
          </span>
          <Button tone="quiet" onClick={() => pulling.value?.abort()}>
            Cancel
          </Button>
        </div>
      ) : null}
      <ErrorLine text={task.error.value} />
    </div>
  );
}
