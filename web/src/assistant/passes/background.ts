// The assistant queue wired to the reading queue, the model the person
// chose and the screens that show what the passes store.
import { effect } from "@preact/signals";
import { afterChanges, libraryChanges } from "../../shared/library";
import type { ReadingQueue } from "../../reading/readingQueue";
import { AssistantQueue } from "./assistantQueue";
import { chosenModel, modelChoice } from "./source";

/** An assistant queue that waits while this reading queue has work. */
export function createAssistantQueue(reading: ReadingQueue): AssistantQueue {
  return new AssistantQueue({
    model: chosenModel,
    readingBusy: () => reading.pending > 0,
    changed: () => libraryChanges.notify(),
  });
}

/** Starts the passes for an open library; the returned function stops them. */
export function startAssistant(assistant: AssistantQueue, reading: ReadingQueue): () => void {
  assistant.start();
  // Reading done, a model chosen, a document described by hand: look again.
  const stopIdle = afterChanges(reading.idleTimes, () => {
    assistant.textChanged();
    assistant.kick();
  });
  const stopChoice = effect(() => {
    void modelChoice.value;
    assistant.kick();
  });
  const stopChanges = afterChanges(libraryChanges.revision, () => {
    if (assistant.idle.peek()) assistant.kick();
  });
  return () => {
    stopIdle();
    stopChoice();
    stopChanges();
    assistant.stop();
  };
}
