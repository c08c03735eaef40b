// A cloud held in memory: every person's shelves by uid, as the security
// rules would keep them apart. Several clients can share one cloud, as two
// desktops of one person share the real one. For tests and for trying the
// window without a project. It refuses what the vendor refuses: a blob
// kept as a database document (every shelf but the files) over the
// document size limit, and ids the database takes for paths.
import { signal } from "@preact/signals";
import { RemoteError, SIGNED_OUT, stampOf, type CloudUser, type Remote, type Shelf, type SignInEvent } from "../remote";

/** The vendor's database holds a document of 1 MiB at most, its name and field included. */
export const MAX_DOCUMENT_BYTES = 1_048_576 - 1_024;

/** Why the vendor would refuse this id or blob, or null. */
export function refusal(shelf: Shelf, id: string, bytes?: Uint8Array): string | null {
  if (
    !id ||
    id === "." ||
    id === ".." ||
    id.includes("/") ||
    /^__.*__$/.test(id) ||
    new TextEncoder().encode(id).length > 1_500
  )
    return `Not an id the cloud takes: ${JSON.stringify(id.slice(0, 40))}.`;
  if (bytes && shelf !== "files" && bytes.length > MAX_DOCUMENT_BYTES)
    return "The cloud refused a document over its size limit.";
  return null;
}

export class MemoryCloud {
  private readonly people = new Map<string, Map<Shelf, Map<string, Uint8Array>>>();

  shelf(uid: string, shelf: Shelf): Map<string, Uint8Array> {
    let shelves = this.people.get(uid);
    if (!shelves) this.people.set(uid, (shelves = new Map()));
    let found = shelves.get(shelf);
    if (!found) shelves.set(shelf, (found = new Map()));
    return found;
  }
}

export type Operation = "put" | "get" | "remove" | "list" | "stamp";

/**
 * One client of a MemoryCloud. A Google sign-in token names the uid it signs
 * in ("uid" or "uid|email"); `offline` makes every call fail as an
 * unreachable service would; `fault` can fail chosen calls.
 */
export class MemoryRemote implements Remote {
  readonly user = signal<CloudUser | null>(null);
  offline = false;
  fault: ((op: Operation, shelf: Shelf, id: string) => Error | undefined) | null = null;

  constructor(readonly cloud = new MemoryCloud()) {}

  async ready(): Promise<void> {}

  async signIn(event: SignInEvent, email?: string): Promise<CloudUser> {
    this.reachable();
    const [uid = "", named] = event.kind === "google" ? event.idToken.split("|") : [`link-${email ?? ""}`, email];
    if (!uid) throw new RemoteError("The sign-in was refused.");
    const user = { uid, email: named ?? null };
    this.user.value = user;
    return user;
  }

  async sendLink(_email: string, _returnUrl: string): Promise<void> {
    this.reachable();
  }

  async signOut(): Promise<void> {
    this.user.value = null;
  }

  async put(shelf: Shelf, id: string, bytes: Uint8Array): Promise<void> {
    const found = this.shelf("put", shelf, id);
    const refused = refusal(shelf, id, bytes);
    if (refused) throw new RemoteError(refused);
    found.set(id, bytes.slice());
  }

  async get(shelf: Shelf, id: string): Promise<Uint8Array | null> {
    return this.shelf("get", shelf, id).get(id)?.slice() ?? null;
  }

  async remove(shelf: Shelf, id: string): Promise<void> {
    this.shelf("remove", shelf, id).delete(id);
  }

  async list(shelf: Shelf): Promise<string[]> {
    return [...this.shelf("list", shelf, "").keys()];
  }

  async holdsAny(shelf: Shelf): Promise<boolean> {
    return this.shelf("list", shelf, "").size > 0;
  }

  async stamp(shelf: Shelf, id: string): Promise<string | null> {
    const found = this.shelf("stamp", shelf, id).get(id);
    return found ? stampOf(found) : null;
  }

  private reachable(): void {
    if (this.offline) throw new RemoteError("The cloud can't be reached.", true);
  }

  private shelf(op: Operation, shelf: Shelf, id: string): Map<string, Uint8Array> {
    this.reachable();
    const uid = this.user.value?.uid;
    if (!uid) throw new RemoteError(SIGNED_OUT);
    const fault = this.fault?.(op, shelf, id);
    if (fault) throw fault;
    return this.cloud.shelf(uid, shelf);
  }
}
