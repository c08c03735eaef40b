// A PDF renderer worker on a Node.js worker thread, as the window runs one
// in a Web Worker: the renderer's worker script, spoken to through the
// thread's port with the calls of a Web Worker's global scope.
import { parentPort, workerData } from "node:worker_threads";

const listeners = new Set();
const port = {
  postMessage: (message, transfer) => parentPort.postMessage(message, transfer),
  addEventListener(type, listener, options) {
    if (type !== "message") return;
    listeners.add(listener);
    options?.signal?.addEventListener("abort", () =>
      listeners.delete(listener),
    );
  },
  removeEventListener: (type, listener) => listeners.delete(listener),
};
parentPort.on("message", (data) => {
  for (const listener of [...listeners]) listener({ data });
});

const { WorkerMessageHandler } = await import(workerData.script);
WorkerMessageHandler.initializeFromPort(port);
