// Which model the assistant uses, kept across restarts in the web view's own
// storage. Nothing is chosen until the person picks a provider: until then the
// assistant is off and no text goes to any model.
import { computed, effect, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import type { Model, ProviderChoice } from "./model";
import { OllamaModel } from "./providers/ollama";
import { OpenRouterModel } from "./providers/openrouter";

export const CHOICE_KEY = "tessaly.assistant.choice";

/** A stored choice read back, or null when there is none or it is not one. */
export function parseChoice(text: string | null | undefined): ProviderChoice | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<ProviderChoice> | null;
    if (!value || (value.provider !== "openrouter" && value.provider !== "ollama")) return null;
    if (typeof value.model !== "string") return null;
    return { provider: value.provider, model: value.model };
  } catch {
    return null;
  }
}

function readStored(): ProviderChoice | null {
  try {
    return parseChoice(globalThis.localStorage?.getItem(CHOICE_KEY));
  } catch {
    return null;
  }
}

function writeStored(choice: ProviderChoice | null): void {
  try {
    if (choice) globalThis.localStorage?.setItem(CHOICE_KEY, JSON.stringify(choice));
    else globalThis.localStorage?.removeItem(CHOICE_KEY);
  } catch {
    // Storage refused: the choice holds for this run only.
  }
}

/** The provider and model the person picked; null means the assistant is off. */
export const assistantChoice: Signal<ProviderChoice | null> = signal(readStored());

effect(() => writeStored(assistantChoice.value));

let cached: { key: string; model: Model } | null = null;

/**
 * The model to call, or null when the assistant is off or no model has been
 * picked yet. Reading it inside a computed or effect follows the choice.
 */
export function currentModel(): Model | null {
  const choice = assistantChoice.value;
  if (!choice || !choice.model.trim()) return null;
  const key = `${choice.provider}\n${choice.model}`;
  if (cached?.key === key) return cached.model;
  const model = choice.provider === "openrouter" ? new OpenRouterModel(choice.model) : new OllamaModel(choice.model);
  cached = { key, model };
  return model;
}

/** The model to call as a signal: screens and passes that read it follow the choice. */
export const assistantModel: ReadonlySignal<Model | null> = computed(() => currentModel());
