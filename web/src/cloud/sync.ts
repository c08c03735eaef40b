// One sync pass: what the native side's plan and the cloud's shelves say,
// turned into transfers. The native sync state is the truth; the pass keeps
// little between runs (blobs that failed), so a pass cut short (offline,
// closed window) is simply run again. The order matters:
//   1. the library check: nothing goes up into a cloud library of other keys;
//   2. edits from other clients, applied once and then removed;
//   3. the plan: removals first, then uploads (file before record, so a
//      record in the cloud always has its file);
//   4. the files that Import edits named, brought in under their names;
//   5. the marks the documents show.
// An Import edit is acknowledged only once its file has come in. Until then
// the native side answers the edit met again with the same name, so a window
// closed between the edit and its file, or a file that arrives days later,
// loses nothing; a file that stays away for a week is given up there.
// A file reaches the library only through an Import edit. A file on the
// cloud's shelf that no edit names (another desktop's document, or one put
// back after its document was removed) is never fetched: its record is that
// desktop's, and a copy brought in here without it would send a poorer
// record over it.
// Only sealed bytes ever go up: the record, the file and the check all come
// sealed from the native side and are passed on as they are.
import { errorText } from "../api/channel";
import type { api as Api } from "../api/commands";
import { APPLIED_ALREADY, BLOB_FAULT_TEXTS } from "../api/generated";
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

/** What the pass remembers between runs. */
export interface PassMemory {
  /**
   * Blobs that failed for what they are, as "edits/{id}" or "files/{id}",
   * with their stamps: not fetched again until they change. The window keeps
   * these across restarts.
   */
  failed: Map<string, string>;
}

export const newMemory = (failed: Iterable<readonly [string, string]> = []): PassMemory => ({
  failed: new Map(failed),
});

/**
 * Answers of the native side that belong to the bytes themselves (damaged,
 * cut, empty or sealed with other keys): the same blob gets them again.
 * Other failures (a busy database, a full disk) are tried again next pass.
 * The native side lists them (cloud/blob_faults.h).
 */
const BLOB_FAULTS: ReadonlySet<string> = new Set(BLOB_FAULT_TEXTS);

export const isBlobFault = (error: unknown): boolean => BLOB_FAULTS.has(errorText(error));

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
export const ALREADY_APPLIED = APPLIED_ALREADY;

export type Proof = "ours" | "created" | "foreign";

/** A desktop not seen for this long no longer holds edits back. */
export const DESKTOP_GONE_MS = 90 * 24 * 3600_000;
/** How far ahead of this one another desktop's clock may run; a later date is no date. */
export const CLOCK_AHEAD_MS = 24 * 3600_000;

const ackId = (editId: string, desktop: string) => `${editId}.${desktop}`;

/** When a desktop's entry says it last synced, or NaN: a short ISO date with a four-digit year. */
function seenAt(entry: Uint8Array | null): number {
  if (!entry || entry.length > 40) return NaN;
  const text = new TextDecoder().decode(entry);
  return /^\d{4}-\d{2}-\d{2}T[\d:.]+Z$/.test(text) ? Date.parse(text) : NaN;
}

/**
 * The desktops seen lately, this one among them. A desktop's entry holds
 * only the time it last synced; one dated outside the last 90 days, or
 * later than a clock running ahead could give, holds nothing back.
 */
async function liveDesktops(remote: Remote, me: string, now: number): Promise<string[]> {
  const live: string[] = [];
  for (const id of await remote.list("desktops")) {
    if (id === me) {
      live.push(id);
      continue;
    }
    const seen = seenAt(await remote.get("desktops", id));
    if (seen > now - DESKTOP_GONE_MS && seen <= now + CLOCK_AHEAD_MS) live.push(id);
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
  /** Acknowledges the edit here (when told to); it goes once every desktop seen lately has. */
  const settle = async (editId: string, here: boolean) => {
    const mine = ackId(editId, deps.desktop);
    if (here) {
      await remote.put("acks", mine, new Uint8Array());
      acks.add(mine);
    }
    if (!desktops.every((d) => acks.has(ackId(editId, d)))) return;
    await remote.remove("edits", editId);
    for (const ack of acks) if (ack.startsWith(`${editId}.`)) await remote.remove("acks", ack);
  };
  // The files Import edits named, by document id, with those edits.
  const named = new Map<string, { fileName: string; edits: string[] }>();
  for (const editId of edits) {
    if (acks.has(ackId(editId, deps.desktop))) await settle(editId, false);
    else {
      const outcome = await applyEdit(deps, memory, editId, notes);
      if (outcome?.kind === "import") {
        const known = named.get(outcome.id);
        if (known) known.edits.push(editId);
        else named.set(outcome.id, { fileName: outcome.fileName, edits: [editId] });
      } else if (outcome) {
        if (outcome.kind === "reread") deps.reread(outcome.id);
        else if (outcome.kind === "skipped" && outcome.reason !== ALREADY_APPLIED)
          notes.push({
            key: `edit:${editId}`,
            text: `A change from the cloud was skipped: ${outcome.reason}`,
            tone: "info",
          });
        if (outcome.kind === "done" || outcome.kind === "reread") changed = true;
        await settle(editId, true);
      }
    }
    step();
  }
  forgetGone(memory, "edits", new Set(edits));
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

  // The files that Import edits named, under their names. One that is not
  // in the cloud yet (or failed as it still is) leaves its edit waiting.
  total += named.size;
  deps.progress(done, total);
  const arrived: Document[] = [];
  for (const [id, { fileName, edits: naming }] of named) {
    let taken = false;
    try {
      const sealed = await fetchUnlessFailed(remote, memory, "files", id);
      if (sealed) {
        // Null: the library holds this file or id already.
        const document = await api.cloudImport(sealed, id, fileName);
        if (document) arrived.push(document);
        taken = true;
      }
    } catch (error) {
      if (isOffline(error)) throw error;
      await rememberFault(remote, memory, "files", id, error);
      notes.push({
        key: `import:${id}`,
        text: `A document from the cloud couldn't be added: ${errorText(error)}`,
        tone: "error",
      });
    }
    if (taken) for (const editId of naming) await settle(editId, true);
    step();
  }
  forgetGone(memory, "files", new Set(named.keys()));
  if (arrived.length) deps.imported(arrived);

  const marks = await api.cloudMarks();
  // Arrivals still need their records sent up, which the next plan lists.
  return { kind: "done", marks, notes, failed, again: arrived.length > 0 };
}

/**
 * Applies one edit; null when it was not applied and stays in the cloud
 * (it is gone, it failed, or it failed before as it still is).
 */
async function applyEdit(
  deps: PassDeps,
  memory: PassMemory,
  editId: string,
  notes: PassNote[],
): Promise<ApplyOutcome | null> {
  const sealed = await fetchUnlessFailed(deps.remote, memory, "edits", editId);
  if (!sealed) return null;
  try {
    return await deps.api.cloudApply(sealed);
  } catch (error) {
    // Nothing was recorded: the edit stays for a later pass.
    await rememberFault(deps.remote, memory, "edits", editId, error);
    notes.push({
      key: `edit:${editId}`,
      text: `A change from the cloud wasn't applied: ${errorText(error)}`,
      tone: "error",
    });
    return null;
  }
}

/** The blob, unless it is missing or failed before and has not changed since. */
async function fetchUnlessFailed(
  remote: Remote,
  memory: PassMemory,
  shelf: "edits" | "files",
  id: string,
): Promise<Uint8Array | null> {
  const known = memory.failed.get(`${shelf}/${id}`);
  if (known !== undefined) {
    const now = await remote.stamp(shelf, id);
    if (now === null || now === known) return null;
    memory.failed.delete(`${shelf}/${id}`);
  }
  return remote.get(shelf, id);
}

async function rememberFault(
  remote: Remote,
  memory: PassMemory,
  shelf: "edits" | "files",
  id: string,
  error: unknown,
): Promise<void> {
  if (!isBlobFault(error)) return;
  const stamp = await remote.stamp(shelf, id);
  if (stamp !== null) memory.failed.set(`${shelf}/${id}`, stamp);
}

/** Forgets the failures of blobs the pass no longer looks for. */
function forgetGone(memory: PassMemory, shelf: "edits" | "files", looked: ReadonlySet<string>): void {
  for (const key of [...memory.failed.keys()])
    if (key.startsWith(`${shelf}/`) && !looked.has(key.slice(shelf.length + 1))) memory.failed.delete(key);
}
