// The page's one assistant queue, wired to the reading queue, the model the
// person chose and the screens that show what the passes store.
import { effect } from "@preact/signals";
import { afterChanges, libraryChanges } from "../../lib/library";
import { readingQueue } from "../../reading";
import { AssistantQueue } from "./queue";
import { chosenModel, modelChoice } from "./source";

export const assistantQueue = new AssistantQueue({
  model: chosenModel,
  readingBusy: () => readingQueue.pending > 0,
  changed: () => libraryChanges.notify(),
});

/** Starts the passes for an open library; the returned function stops them. */
export function startAssistant(): () => void {
  assistantQueue.start();
  // Reading done, a model chosen, a document described by hand: look again.
  const stopIdle = afterChanges(readingQueue.idleTimes, () => {
    assistantQueue.textChanged();
    assistantQueue.kick();
  });
  const stopChoice = effect(() => {
    void modelChoice.value;
    assistantQueue.kick();
  });
  const stopChanges = afterChanges(libraryChanges.revision, () => {
    if (assistantQueue.idle.peek()) assistantQueue.kick();
  });
  return () => {
    stopIdle();
    stopChoice();
    stopChanges();
    assistantQueue.stop();
  };
}
