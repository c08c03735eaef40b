// The one narrow way the sync client reaches the cloud: sealed blobs kept
// under the signed-in person's own id, and the sign-in itself. Everything
// put here was sealed by the native side first; nothing that goes through
// this interface is a key or plain text. The vendor's SDK stands behind one
// implementation (vendor.ts, loaded only when a project is set); tests use
// the in-memory one (stand-ins/memory.ts) or the small HTTP one (stand-ins/http.ts).
import type { ReadonlySignal } from "@preact/signals";

/**
 * Where a blob lives, all under the person's own id:
 * - "records": the sealed record of each document (by document id);
 * - "files": the sealed file of each document (by document id);
 * - "edits": sealed changes written by other clients, waiting to be applied;
 * - "acks": empty markers "{edit id}.{desktop id}" of the edits each desktop
 *   has applied, so an edit stays until every desktop has it;
 * - "desktops": each desktop of the library (by a random id) with the time
 *   it last synced, as text;
 * - "library": the sealed library check ("check"), which proves which keys
 *   the cloud library belongs to.
 */
export type Shelf = "records" | "files" | "edits" | "acks" | "desktops" | "library";

export interface CloudUser {
  uid: string;
  email: string | null;
}

/** What the sign-in page hands back through the "cloud-sign-in" event. */
export type SignInEvent = { kind: "google"; idToken: string } | { kind: "link"; url: string };

export interface Remote {
  /** The signed-in person, or null; restored by the SDK across restarts. */
  readonly user: ReadonlySignal<CloudUser | null>;
  /** Resolves once the stored sign-in (if any) has been restored. */
  ready(): Promise<void>;
  /** Completes a sign-in from the page's answer; a link needs the address it was sent to. */
  signIn(event: SignInEvent, email?: string): Promise<CloudUser>;
  /** Asks the vendor to e-mail a sign-in link that leads back to returnUrl. */
  sendLink(email: string, returnUrl: string): Promise<void>;
  signOut(): Promise<void>;

  put(shelf: Shelf, id: string, bytes: Uint8Array): Promise<void>;
  /** The blob, or null when there is none. */
  get(shelf: Shelf, id: string): Promise<Uint8Array | null>;
  /** Removing a blob that is not there is no error. */
  remove(shelf: Shelf, id: string): Promise<void>;
  /** The ids on a shelf, in no particular order. */
  list(shelf: Shelf): Promise<string[]>;
  /** Whether the shelf holds anything, without reading it all. */
  holdsAny(shelf: Shelf): Promise<boolean>;
  /**
   * A short text that changes whenever the blob does (its size and a hash),
   * or null when there is none; for a file, without downloading it.
   */
  stamp(shelf: Shelf, id: string): Promise<string | null>;
}

/** A stamp of bytes at hand: their length and a 64-bit FNV-1a hash. */
export function stampOf(bytes: Uint8Array): string {
  let low = 0x84222325;
  let high = 0xcbf29ce4;
  for (const byte of bytes) {
    low = (low ^ byte) >>> 0;
    // Multiplying by the FNV prime 2^40 + 0x1b3, in two 32-bit halves.
    const lowTimes = low * 0x1b3;
    const carry = Math.floor(lowTimes / 0x100000000);
    high = (high * 0x1b3 + (low << 8) + carry) >>> 0;
    low = lowTimes >>> 0;
  }
  return `${bytes.length}:${high.toString(16).padStart(8, "0")}${low.toString(16).padStart(8, "0")}`;
}

/**
 * A failed cloud call. `offline` marks failures that say nothing about the
 * item itself (no network, the service unreachable or refusing for a while):
 * the pass stops and tries again later instead of marking the item failed.
 */
export class RemoteError extends Error {
  readonly offline: boolean;

  constructor(message: string, offline = false) {
    super(message);
    this.name = "RemoteError";
    this.offline = offline;
  }
}

export const isOffline = (error: unknown): boolean => error instanceof RemoteError && error.offline;

/** Nobody signed in: the calls that need a person fail with this. */
export const SIGNED_OUT = "Sign in to your cloud project first.";
