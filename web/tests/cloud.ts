// The native side and a signed-in cloud client as the sync tests see them.
import { api } from "../src/api/commands";
import type { ApplyOutcome, CloudAccount, Document, SyncPlan } from "../src/api/types";
import { useFake, type FakeChannel } from "./fake";
import { MemoryRemote } from "../src/cloud/stand-ins/memory";
import { ALREADY_APPLIED, type PassDeps } from "../src/cloud/sync";

export const bytes = (text: string) => new TextEncoder().encode(text);
export const text = (data: Uint8Array | null) => (data ? new TextDecoder().decode(data) : null);
export const OURS = "sealed-check-of-this-library";

/**
 * The native side as the pass sees it: an account, documents, a plan; sealed
 * things are stand-in bytes that name what they are, and an edit's bytes
 * name the outcome the native side gives for it. As there, an edit naming
 * "import" answers so until cloud_import has taken a file for its id, and
 * is applied already afterwards. Bytes "fail:{text}" make cloud_apply or
 * cloud_import fail with that text; empty bytes do not open.
 */
export interface Native {
  account: CloudAccount | null;
  documents: Document[];
  plan: SyncPlan;
  imported: Document | null;
  /** Ids whose file cloud_import has taken (brought in, or held already). */
  taken: Set<string>;
}

export function native(over: Partial<Native> = {}): { state: Native; fake: FakeChannel } {
  const state: Native = {
    account: { uid: "ann", email: "ann@example.com", newDocuments: true, syncedAt: null },
    documents: [],
    plan: { upload: [], remove: [] },
    imported: null,
    taken: new Set(),
    ...over,
  };
  const fake = useFake({
    cloud_account: () => state.account,
    cloud_check: () => bytes(OURS),
    cloud_opens: ({ check }) => text(Uint8Array.from(check)) === OURS,
    cloud_plan: () => state.plan,
    cloud_file: ({ id }) => bytes(`sealed-file:${id}`),
    cloud_record: ({ id }) => bytes(`sealed-record:${id}`),
    cloud_uploaded: () => null,
    cloud_failed: () => null,
    cloud_removed: () => null,
    cloud_apply: ({ sealed }) => {
      const said = text(Uint8Array.from(sealed))!;
      if (!said) throw "This item is damaged.";
      if (said.startsWith("fail:")) throw said.slice(5);
      const outcome = JSON.parse(said) as ApplyOutcome;
      if (outcome.kind === "import" && state.taken.has(outcome.id)) return { kind: "skipped", reason: ALREADY_APPLIED };
      return outcome;
    },
    cloud_import: (body, options) => {
      const said = text(body as Uint8Array)!;
      if (said.startsWith("fail:")) throw said.slice(5);
      state.taken.add(options?.headers?.["x-tessaly-id"] ?? "");
      return state.imported;
    },
    cloud_marks: () => state.documents.map((d) => ({ id: d.id, state: "cloud" })),
    list_documents: () => state.documents,
  });
  return { state, fake };
}

export function signedIn(uid = "ann"): MemoryRemote {
  const remote = new MemoryRemote();
  remote.user.value = { uid, email: null };
  return remote;
}

export function passDeps(remote: MemoryRemote, desktop = "desk-a", now = Date.now()) {
  const seen = { reread: [] as string[], imported: [] as Document[], changed: 0 };
  const deps: PassDeps = {
    api,
    remote,
    desktop,
    now: () => now,
    reread: (id) => seen.reread.push(id),
    imported: (documents) => seen.imported.push(...documents),
    changed: () => seen.changed++,
    progress: () => {},
  };
  return { deps, seen };
}
