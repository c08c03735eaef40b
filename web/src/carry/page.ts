// The former origin's page: hands its storage over when asked (./handOver.ts).
import { handOver } from "./handOver";

let storage: Storage | null = null;
try {
  storage = globalThis.localStorage ?? null;
} catch {
  // No storage: nothing to hand over, and the page still goes back.
}
const next = handOver(storage, location.origin, location.hash);
if (next) location.replace(next);
