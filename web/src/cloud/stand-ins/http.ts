// The cloud as a small HTTP service on this computer: the stand-in the
// window tests share between two windows (tests/e2e/fake_cloud.py), since
// the vendor's own database and storage emulators cannot run here. The
// window uses it only when the shell names a loopback test cloud at start;
// otherwise the vendor's SDK stands behind the Remote.
//
//   POST   /signin            {"idToken"} → {"uid", "email", "token"}
//   GET    /v1/{shelf}        the ids, as a JSON list
//   GET    /v1/{shelf}/{id}   the blob, or 404
//   HEAD   /v1/{shelf}/{id}   its length and ETag (its SHA-256), or 404
//   PUT    /v1/{shelf}/{id}   the blob as the body
//   DELETE /v1/{shelf}/{id}   gone, or was never there
//
// Each /v1 call carries "Authorization: Bearer {token}"; errors come as
// {"error": text}.
import { signal } from "@preact/signals";
import { RemoteError, SIGNED_OUT, type CloudUser, type Remote, type Shelf, type SignInEvent } from "../remote";

export interface HttpOptions {
  /** Keep the sign-in across restarts (the window); tests keep it in memory. */
  persist?: boolean;
  fetch?: typeof fetch;
}

interface Session extends CloudUser {
  token: string;
}

export const UNREACHABLE = "The cloud can't be reached.";
export const SIGN_IN_REFUSED = "The sign-in was refused. Try signing in again.";
export const LINK_UNSUPPORTED = "This cloud signs in with Google only.";

const blobPath = (shelf: Shelf, id: string) => `/v1/${shelf}/${encodeURIComponent(id)}`;

/**
 * A status that says the service can't answer now rather than that the item
 * is at fault: the pass waits and tries again.
 */
const offlineStatus = (status: number) => status === 408 || status === 429 || status >= 500;

async function errorOf(response: Response): Promise<RemoteError> {
  if (offlineStatus(response.status)) return new RemoteError(UNREACHABLE, true);
  if (response.status === 401) return new RemoteError(SIGNED_OUT);
  let said = "";
  try {
    const body: unknown = await response.json();
    if (body && typeof body === "object" && typeof (body as { error?: unknown }).error === "string")
      said = (body as { error: string }).error;
  } catch {
    // Not JSON: the status alone says it.
  }
  return new RemoteError(said || `The cloud refused this (HTTP ${response.status}).`);
}

export class HttpRemote implements Remote {
  readonly user = signal<CloudUser | null>(null);
  private session: Session | null = null;
  private readonly key: string;
  private readonly fetch: typeof fetch;

  constructor(
    private readonly origin: string,
    private readonly options: HttpOptions = {},
  ) {
    this.key = `tessaly.cloud.http.${origin}`;
    this.fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    if (options.persist) this.restore();
  }

  async ready(): Promise<void> {}

  async signIn(event: SignInEvent, _email?: string): Promise<CloudUser> {
    if (event.kind !== "google") throw new RemoteError(LINK_UNSUPPORTED);
    const response = await this.call("/signin", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ idToken: event.idToken }),
    });
    if (response.status === 401) throw new RemoteError(SIGN_IN_REFUSED);
    if (!response.ok) throw await errorOf(response);
    const found = (await response.json()) as Partial<Session>;
    if (typeof found.uid !== "string" || !found.uid || typeof found.token !== "string")
      throw new RemoteError(SIGN_IN_REFUSED);
    this.keep({ uid: found.uid, email: typeof found.email === "string" ? found.email : null, token: found.token });
    return this.user.value!;
  }

  async sendLink(_email: string, _returnUrl: string): Promise<void> {
    throw new RemoteError(LINK_UNSUPPORTED);
  }

  async signOut(): Promise<void> {
    this.keep(null);
  }

  async put(shelf: Shelf, id: string, bytes: Uint8Array): Promise<void> {
    await this.authorised("PUT", blobPath(shelf, id), bytes.slice().buffer as ArrayBuffer);
  }

  async get(shelf: Shelf, id: string): Promise<Uint8Array | null> {
    const response = await this.authorised("GET", blobPath(shelf, id));
    return response ? new Uint8Array(await response.arrayBuffer()) : null;
  }

  async remove(shelf: Shelf, id: string): Promise<void> {
    await this.authorised("DELETE", blobPath(shelf, id));
  }

  async list(shelf: Shelf): Promise<string[]> {
    const response = await this.authorised("GET", `/v1/${shelf}`);
    const ids: unknown = await response?.json().catch(() => null);
    if (!Array.isArray(ids) || !ids.every((id) => typeof id === "string"))
      throw new RemoteError("The cloud answered with something that isn't a list of ids.");
    return ids;
  }

  async holdsAny(shelf: Shelf): Promise<boolean> {
    return (await this.list(shelf)).length > 0;
  }

  async stamp(shelf: Shelf, id: string): Promise<string | null> {
    const response = await this.authorised("HEAD", blobPath(shelf, id));
    if (!response) return null;
    const tag = response.headers.get("ETag");
    if (!tag) throw new RemoteError("The cloud answered without the blob's tag.");
    return `${response.headers.get("Content-Length") ?? ""}:${tag}`;
  }

  /** A call as the signed-in person; null when a GET, HEAD or DELETE finds nothing there. */
  private async authorised(method: string, path: string, body?: ArrayBuffer): Promise<Response | null> {
    const session = this.session;
    if (!session) throw new RemoteError(SIGNED_OUT);
    const headers: Record<string, string> = { Authorization: `Bearer ${session.token}` };
    if (body) headers["Content-Type"] = "application/octet-stream";
    const response = await this.call(path, { method, headers, body });
    if (response.ok) return response;
    if (response.status === 404 && method !== "PUT") return null;
    // The service forgot the session: the person signs in again.
    if (response.status === 401 && this.session === session) this.keep(null);
    throw await errorOf(response);
  }

  private async call(path: string, init: RequestInit): Promise<Response> {
    try {
      return await this.fetch(`${this.origin}${path}`, { ...init, cache: "no-store" });
    } catch {
      // A fetch that never reached a server rejects, whatever the reason.
      throw new RemoteError(UNREACHABLE, true);
    }
  }

  private keep(session: Session | null): void {
    this.session = session;
    this.user.value = session ? { uid: session.uid, email: session.email } : null;
    if (!this.options.persist) return;
    try {
      if (session) globalThis.localStorage?.setItem(this.key, JSON.stringify(session));
      else globalThis.localStorage?.removeItem(this.key);
    } catch {
      // Refused storage: the sign-in holds for this session only.
    }
  }

  private restore(): void {
    try {
      const found = JSON.parse(globalThis.localStorage?.getItem(this.key) ?? "null") as Partial<Session> | null;
      if (found && typeof found.uid === "string" && typeof found.token === "string")
        this.keep({ uid: found.uid, email: typeof found.email === "string" ? found.email : null, token: found.token });
    } catch {
      // Nothing usable kept: signed out.
    }
  }
}
