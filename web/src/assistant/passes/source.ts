// Which model the passes use: the one the person chose in Settings →
// Assistant, or none while the assistant is off.
import { computed } from "@preact/signals";
import { assistantChoice, currentModel } from "../settings";

/** Changes when the person chooses or turns off a model. */
export const modelChoice = assistantChoice;

export const chosenModel = currentModel;

/** Whether the assistant is on, for the screens. */
export const assistantOn = computed(() => currentModel() !== null);
