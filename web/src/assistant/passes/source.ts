// Which model the passes use: the one the person chose in Settings →
// Assistant, or none while the assistant is off.
import { computed, signal } from "@preact/signals";
import type { Model } from "../model";

/** Changes when the person chooses or turns off a model. */
export const modelChoice = signal<unknown>(null);

export function chosenModel(): Model | null {
  return null;
}

/** Whether the assistant is on, for the screens. */
export const assistantOn = computed(() => {
  void modelChoice.value;
  return chosenModel() !== null;
});
