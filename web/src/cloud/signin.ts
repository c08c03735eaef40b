// Signing in and connecting this library to the cloud. The sign-in happens
// in the person's own browser, on the page the native side serves on the
// loopback address; the page hands back a Google token or the e-mail link
// through the "cloud-sign-in" event, and the token is turned into a session
// here. The library is then proven against the cloud's check before
// anything is recorded: a cloud of other keys is joined with its recovery
// key instead.
import { listen } from "../api/channel";
import { api } from "../api/commands";
import type { ListenReply, WebConfig } from "../api/types";
import { opener } from "../api/shell";
import { CHECK_ID, proveLibrary } from "./sync";
import type { CloudUser, Remote, SignInEvent } from "./remote";

export const SIGN_IN_EVENT = "cloud-sign-in";

/** The native page server gives up after 20 minutes; so does the wait. */
export const SIGN_IN_WAIT_MS = 20 * 60_000;

export const SIGN_IN_TIMED_OUT = "The sign-in took too long. Try again.";
export const SIGN_IN_CANCELLED = "Sign-in cancelled.";

export type SignInWay = { kind: "google" } | { kind: "link"; email: string };

export interface SignInDeps {
  api: Pick<typeof api, "cloudListen" | "cloudStopListening">;
  openUrl(url: string): Promise<unknown>;
  listen(handler: (event: SignInEvent) => void): () => void;
}

const realDeps: SignInDeps = {
  api,
  openUrl: (url) => opener.openUrl(url),
  listen: (handler) => listen<SignInEvent>(SIGN_IN_EVENT, handler),
};

export const googlePage = (reply: ListenReply) => `http://127.0.0.1:${reply.port}/google/${reply.nonce}`;
/** The link comes back to the loopback host by its name, which the project allows by default. */
export const linkReturn = (reply: ListenReply) => `http://localhost:${reply.port}/signin/${reply.nonce}`;

/**
 * Signs in through the browser. `cancel` ends the wait early. The page
 * server is stopped however the wait ends.
 */
export async function signInWithBrowser(
  config: WebConfig,
  remote: Remote,
  way: SignInWay,
  cancel?: AbortSignal,
  deps: SignInDeps = realDeps,
): Promise<CloudUser> {
  let stopListening = () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onAbort = () => {};
  const answer = new Promise<SignInEvent>((resolve, reject) => {
    stopListening = deps.listen(resolve);
    timer = setTimeout(() => reject(new Error(SIGN_IN_TIMED_OUT)), SIGN_IN_WAIT_MS);
    onAbort = () => reject(new Error(SIGN_IN_CANCELLED));
    cancel?.addEventListener("abort", onAbort);
  });
  // The event is listened for before the server exists, so none is missed.
  answer.catch(() => {});
  try {
    if (cancel?.aborted) throw new Error(SIGN_IN_CANCELLED);
    const reply = await deps.api.cloudListen(config);
    if (way.kind === "google") await deps.openUrl(googlePage(reply));
    else await remote.sendLink(way.email, linkReturn(reply));
    const event = await answer;
    return await remote.signIn(event, way.kind === "link" ? way.email : undefined);
  } finally {
    stopListening();
    clearTimeout(timer);
    cancel?.removeEventListener("abort", onAbort);
    await deps.api.cloudStopListening().catch(() => null);
  }
}

export type Connection = { kind: "connected"; created: boolean } | { kind: "join"; check: Uint8Array };

/**
 * Connects this library to the signed-in person's cloud library: a new
 * cloud library takes this library's check; a cloud library of these keys
 * is simply connected; one of other keys is joined only when it holds
 * records. A check of other keys with no record beside it names a cloud
 * library with nothing in it, and this library takes its place.
 */
export async function connectLibrary(
  remote: Remote,
  user: CloudUser,
  deps: Pick<typeof api, "cloudCheck" | "cloudOpens" | "cloudConnect"> = api,
): Promise<Connection> {
  const proof = await proveLibrary(deps, remote);
  if (proof === "foreign") {
    const check = await remote.get("library", CHECK_ID);
    if (check && (await remote.holdsAny("records"))) return { kind: "join", check };
    await remote.put("library", CHECK_ID, await deps.cloudCheck());
  }
  await deps.cloudConnect(user.uid, user.email);
  return { kind: "connected", created: proof !== "ours" };
}

/**
 * Makes this library the cloud library of the recovery key: the native side
 * re-keys the library and the application restarts, so on success this
 * does not come back.
 */
export function joinLibrary(
  code: string,
  check: Uint8Array,
  user: CloudUser,
  deps: Pick<typeof api, "cloudJoin"> = api,
): Promise<null> {
  return deps.cloudJoin(code.trim(), check, user.uid, user.email);
}

/**
 * Stops syncing this desktop: it no longer holds edits back for itself, and
 * the library forgets its account. The cloud library stays.
 */
export async function disconnect(
  remote: Remote | null,
  desktop: string,
  deps: Pick<typeof api, "cloudDisconnect"> = api,
): Promise<void> {
  await deps.cloudDisconnect();
  if (remote?.user.value) {
    await remote.remove("desktops", desktop).catch(() => {});
    await remote.signOut();
  }
}

/**
 * Deletes everything this library put in the cloud (and the cloud's check
 * with it), then forgets the uploads and the account.
 */
export async function removeFromCloud(
  remote: Remote,
  deps: Pick<typeof api, "cloudForgetUploads" | "cloudDisconnect"> = api,
): Promise<void> {
  for (const shelf of ["files", "records", "edits", "acks", "desktops", "library"] as const) {
    for (const id of await remote.list(shelf)) await remote.remove(shelf, id);
  }
  await deps.cloudForgetUploads();
  await deps.cloudDisconnect();
  await remote.signOut();
}
