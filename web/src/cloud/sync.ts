// One sync pass: what the native side's plan and the cloud's shelves say,
// turned into transfers. The native sync state is the truth; the pass keeps
// nothing that matters between runs, so a pass cut short (offline, closed
// window) is simply run again. The order matters:
//   1. the library check: nothing goes up into a cloud library of other keys;
//   2. edits from other clients, applied once and then removed;
//   3. the plan: removals first, then uploads (file before record, so a
//      record in the cloud always has its file);
//   4. files of documents this library lacks, imported;
//   5. the marks the documents show.
// Only sealed bytes ever go up: the record, the file and the check all come
// sealed from the native side and are passed on as they are.
import { errorText } from "../api/channel";
import type { api as Api } from "../api/commands";
import type { ApplyOutcome, CloudMark, Document } from "../api/types";
import { isOffline, type Remote } from "./remote";

export type SyncApi = Pick<
  typeof Api,
  | "cloudAccount"
  | "cloudCheck"
  | "cloudOpens"
  | "cloudPlan"
  | "cloudRecord"
  | "cloudFile"
  | "cloudUploaded"
  | "cloudFailed"
  | "cloudRemoved"
  | "cloudApply"
  | "cloudImport"
  | "cloudMarks"
  | "listDocuments"
>;

export interface PassDeps {
  api: SyncApi;
  remote: Remote;
  /** This desktop's id among the library's desktops (random, kept by the window). */
  desktop: string;
  now?(): number;
  /** A document whose text was recognised elsewhere is read again here. */
  reread(id: string): void;
  /** Documents that came in from the cloud, to be shown and read. */
  imported(documents: Document[]): void;
  /** The library changed (an edit took effect). */
  changed(): void;
  /** Progress through the pass's transfers. */
  progress(done: number, total: number): void;
}

/**
 * What one session remembers between passes, only to spare work: file names
 * that Import edits gave (the sealed file may arrive after its edit), and
 * cloud files already found to be in the library under another id.
 */
export interface PassMemory {
  names: Map<string, string>;
  present: Set<string>;
}

export const newMemory = (): PassMemory => ({ names: new Map(), present: new Set() });

/** Something the person should hear about, once. */
export interface PassNote {
  key: string;
  text: string;
  tone: "info" | "error";
}

export type PassResult =
  | { kind: "not-connected" }
  | { kind: "signed-out" }
  | { kind: "other-account"; uid: string }
  | { kind: "foreign-library" }
  | { kind: "done"; marks: CloudMark[]; notes: PassNote[]; failed: number; again: boolean };

export const CHECK_ID = "check";
export const ALREADY_APPLIED = "This change was applied already.";

export type Proof = "ours" | "created" | "foreign";

/** A desktop not seen for this long no longer holds edits back. */
export const DESKTOP_GONE_MS = 90 * 24 * 3600_000;

const ackId = (editId: string, desktop: string) => `${editId}.${desktop}`;

/**
 * The desktops seen lately, this one among them. A desktop's entry holds
 * only the time it last synced.
 */
async function liveDesktops(remote: Remote, me: string, now: number): Promise<string[]> {
  const live: string[] = [];
  for (const id of await remote.list("desktops")) {
    const seen = Date.parse(new TextDecoder().decode((await remote.get("desktops", id)) ?? new Uint8Array()));
    if (id === me || (Number.isFinite(seen) && now - seen < DESKTOP_GONE_MS)) live.push(id);
  }
  return live;
}

/**
 * Whether the cloud library is this library: its check opens with our keys.
 * A cloud without a check is a new cloud library, and ours becomes it.
 */
export async function proveLibrary(api: Pick<SyncApi, "cloudCheck" | "cloudOpens">, remote: Remote): Promise<Proof> {
  const check = await remote.get("library", CHECK_ID);
  if (check) return (await api.cloudOpens(check)) ? "ours" : "foreign";
  await remote.put("library", CHECK_ID, await api.cloudCheck());
  return "created";
}

/**
 * Runs one pass. Offline failures end it by throwing (the caller waits and
 * tries again); a failure of one item is recorded on that item and the pass
 * goes on.
 */
export async function syncPass(deps: PassDeps, memory: PassMemory): Promise<PassResult> {
  const { api, remote } = deps;
  const account = await api.cloudAccount();
  if (!account) return { kind: "not-connected" };
  await remote.ready();
  const user = remote.user.value;
  if (!user) return { kind: "signed-out" };
  if (user.uid !== account.uid) return { kind: "other-account", uid: account.uid };
  if ((await proveLibrary(api, remote)) === "foreign") return { kind: "foreign-library" };

  const notes: PassNote[] = [];
  let failed = 0;
  let done = 0;
  let total = 0;
  const step = () => deps.progress(++done, total);

  // Edits from other clients. Every desktop of the library applies each
  // edit once; the edit goes when every desktop seen lately has done so.
  const edits = await remote.list("edits");
  total = edits.length;
  let changed = false;
  const now = deps.now?.() ?? Date.now();
  await remote.put("desktops", deps.desktop, new TextEncoder().encode(new Date(now).toISOString()));
  const desktops = edits.length ? await liveDesktops(remote, deps.desktop, now) : [];
  const acks = edits.length ? new Set(await remote.list("acks")) : new Set<string>();
  for (const editId of edits) {
    if (!acks.has(ackId(editId, deps.desktop))) {
      const sealed = await remote.get("edits", editId);
      if (!sealed) {
        step();
        continue;
      }
      let outcome: ApplyOutcome;
      try {
        outcome = await api.cloudApply(sealed);
      } catch (error) {
        // Not applied and nothing recorded: the edit stays for a later pass.
        notes.push({
          key: `edit:${editId}`,
          text: `A change from the cloud wasn't applied: ${errorText(error)}`,
          tone: "error",
        });
        step();
        continue;
      }
      if (outcome.kind === "import") memory.names.set(outcome.id, outcome.fileName);
      else if (outcome.kind === "reread") deps.reread(outcome.id);
      else if (outcome.kind === "skipped" && outcome.reason !== ALREADY_APPLIED)
        notes.push({
          key: `edit:${editId}`,
          text: `A change from the cloud was skipped: ${outcome.reason}`,
          tone: "info",
        });
      if (outcome.kind === "done" || outcome.kind === "reread") changed = true;
      await remote.put("acks", ackId(editId, deps.desktop), new Uint8Array());
      acks.add(ackId(editId, deps.desktop));
    }
    if (desktops.every((d) => acks.has(ackId(editId, d)))) {
      await remote.remove("edits", editId);
      for (const ack of acks) if (ack.startsWith(`${editId}.`)) await remote.remove("acks", ack);
    }
    step();
  }
  if (changed) deps.changed();

  // The plan, made after the edits so their changes go up in this pass.
  const plan = await api.cloudPlan();
  total += plan.remove.length + plan.upload.length;
  deps.progress(done, total);
  for (const id of plan.remove) {
    try {
      await remote.remove("records", id);
      await remote.remove("files", id);
      await api.cloudRemoved(id);
    } catch (error) {
      if (isOffline(error)) throw error;
      failed++;
      await api.cloudFailed(id, errorText(error));
    }
    step();
  }
  for (const item of plan.upload) {
    try {
      if (item.file) await remote.put("files", item.id, await api.cloudFile(item.id));
      await remote.put("records", item.id, await api.cloudRecord(item.id));
      await api.cloudUploaded(item.id, item.recordHash, item.fileHash);
    } catch (error) {
      if (isOffline(error)) throw error;
      failed++;
      await api.cloudFailed(item.id, errorText(error));
    }
    step();
  }

  // Files of documents this library lacks: added by another desktop or in a
  // browser. A document this library is removing from the cloud is not
  // brought back.
  const local = new Set((await api.listDocuments()).map((d) => d.id));
  const removing = new Set(plan.remove);
  const lacking = (await remote.list("files")).filter(
    (id) => !local.has(id) && !removing.has(id) && !memory.present.has(id),
  );
  total += lacking.length;
  deps.progress(done, total);
  const arrived: Document[] = [];
  for (const id of lacking) {
    const sealed = await remote.get("files", id);
    if (sealed) {
      try {
        const document = await api.cloudImport(sealed, id, memory.names.get(id) ?? "");
        if (document) arrived.push(document);
        else memory.present.add(id);
        memory.names.delete(id);
      } catch (error) {
        notes.push({
          key: `import:${id}`,
          text: `A document from the cloud couldn't be added: ${errorText(error)}`,
          tone: "error",
        });
      }
    }
    step();
  }
  if (arrived.length) deps.imported(arrived);

  const marks = await api.cloudMarks();
  // Arrivals still need their records sent up, which the next plan lists.
  return { kind: "done", marks, notes, failed, again: arrived.length > 0 };
}
