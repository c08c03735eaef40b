import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HttpRemote, LINK_UNSUPPORTED, SIGN_IN_REFUSED, UNREACHABLE } from "./http";
import { testCloudOrigin } from "./test_cloud";
import { isOffline, RemoteError, SIGNED_OUT } from "../remote";
import { bytes, text } from "../../../tests/cloud";

const ORIGIN = "http://127.0.0.1:4999";

/** The test cloud's protocol over a map, answering the remote's fetches. */
function cloudService() {
  const blobs = new Map<string, Uint8Array>();
  const seen: { method: string; path: string; auth: string | null }[] = [];
  let failure: (() => Response | Promise<Response>) | null = null;
  const fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    const headers = new Headers(init?.headers);
    seen.push({ method, path: url.pathname, auth: headers.get("authorization") });
    if (failure) return failure();
    if (url.pathname === "/signin") {
      const { idToken } = JSON.parse(String(init?.body)) as { idToken: string };
      const [uid, email] = idToken.split("|");
      return Response.json({ uid, email: email ?? null, token: `token-${uid}` });
    }
    if (headers.get("authorization") !== "Bearer token-ann") return Response.json({ error: "No." }, { status: 401 });
    const [, , shelf, id] = url.pathname.split("/");
    const key = `${shelf}/${decodeURIComponent(id ?? "")}`;
    if (id === undefined)
      return Response.json([...blobs.keys()].filter((k) => k.startsWith(`${shelf}/`)).map((k) => k.split("/")[1]));
    if (method === "PUT") blobs.set(key, new Uint8Array(init!.body as ArrayBuffer));
    if (method === "DELETE" && !blobs.delete(key)) return Response.json({ error: "No such blob." }, { status: 404 });
    if (method === "GET") {
      const found = blobs.get(key);
      return found ? new Response(found.slice()) : Response.json({ error: "No such blob." }, { status: 404 });
    }
    if (method === "HEAD") {
      const found = blobs.get(key);
      if (!found) return new Response(null, { status: 404 });
      return new Response(null, { headers: { "Content-Length": `${found.length}`, ETag: `"${found.join(".")}"` } });
    }
    return new Response(null, { status: 204 });
  };
  return { blobs, seen, fetch, fail: (answer: typeof failure) => (failure = answer) };
}

async function signedIn(persist = false) {
  const service = cloudService();
  const remote = new HttpRemote(ORIGIN, { fetch: service.fetch, persist });
  await remote.signIn({ kind: "google", idToken: "ann|ann@example.com" });
  return { service, remote };
}

describe("the HTTP cloud", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it("keeps sealed blobs under the signed-in person", async () => {
    const { service, remote } = await signedIn();
    expect(remote.user.value).toEqual({ uid: "ann", email: "ann@example.com" });
    const sealed = Uint8Array.from([0, 255, 7, 128]);
    await remote.put("files", "doc 1/a", sealed);
    await remote.put("records", "doc-2", bytes("record"));
    expect(await remote.get("files", "doc 1/a")).toEqual(sealed);
    expect(await remote.list("records")).toEqual(["doc-2"]);
    // A stamp tells a changed blob without downloading it.
    const stamp = await remote.stamp("files", "doc 1/a");
    expect(stamp).toBe('4:"0.255.7.128"');
    await remote.put("files", "doc 1/a", Uint8Array.from([0, 255, 7, 129]));
    expect(await remote.stamp("files", "doc 1/a")).not.toBe(stamp);
    expect(await remote.holdsAny("records")).toBe(true);
    // Missing is no error: nothing to get, nothing to remove.
    expect(await remote.get("edits", "gone")).toBeNull();
    expect(await remote.stamp("edits", "gone")).toBeNull();
    await remote.remove("edits", "gone");
    await remote.remove("records", "doc-2");
    expect(await remote.list("records")).toEqual([]);
    // Every call after the sign-in names the person; an id cannot leave its shelf.
    expect(service.seen.slice(1).every((s) => s.auth === "Bearer token-ann")).toBe(true);
    expect(service.seen[1]!.path).toBe("/v1/files/doc%201%2Fa");
  });

  it("tells a service that can't answer now from a refusal of the item", async () => {
    const cases: { answer: () => Response; offline: boolean; says: string }[] = [
      { answer: () => Promise.reject(new TypeError("Load failed")) as never, offline: true, says: UNREACHABLE },
      { answer: () => new Response("busy", { status: 503 }), offline: true, says: UNREACHABLE },
      { answer: () => new Response("", { status: 500 }), offline: true, says: UNREACHABLE },
      { answer: () => new Response("", { status: 429 }), offline: true, says: UNREACHABLE },
      { answer: () => new Response("", { status: 408 }), offline: true, says: UNREACHABLE },
      { answer: () => Response.json({ error: "Too large." }, { status: 413 }), offline: false, says: "Too large." },
      {
        answer: () => new Response("<html>", { status: 403 }),
        offline: false,
        says: "The cloud refused this (HTTP 403).",
      },
      // A PUT that finds no place is the item's failure, unlike a GET.
      {
        answer: () => Response.json({ error: "No such shelf." }, { status: 404 }),
        offline: false,
        says: "No such shelf.",
      },
    ];
    for (const { answer, offline, says } of cases) {
      const { service, remote } = await signedIn();
      service.fail(answer);
      const error = await remote.put("files", "a", bytes("x")).catch((e: unknown) => e);
      expect(error, says).toBeInstanceOf(RemoteError);
      expect([isOffline(error), (error as Error).message], says).toEqual([offline, says]);
      expect(remote.user.value?.uid).toBe("ann");
    }
  });

  it("is signed out without a session, and when the service forgets it", async () => {
    const service = cloudService();
    const remote = new HttpRemote(ORIGIN, { fetch: service.fetch });
    await expect(remote.list("files")).rejects.toThrow(SIGNED_OUT);
    expect(service.seen).toEqual([]);
    await expect(remote.signIn({ kind: "link", url: "http://localhost/x" }, "a@b")).rejects.toThrow(LINK_UNSUPPORTED);
    await expect(remote.sendLink("a@b", "http://localhost/x")).rejects.toThrow(LINK_UNSUPPORTED);
    service.fail(() => Response.json({ error: "Bad token." }, { status: 401 }));
    await expect(remote.signIn({ kind: "google", idToken: "forged" })).rejects.toThrow(SIGN_IN_REFUSED);
    expect(remote.user.value).toBeNull();

    const { service: forgetful, remote: signed } = await signedIn();
    forgetful.fail(() => Response.json({ error: "Not signed in." }, { status: 401 }));
    const error = await signed.get("files", "a").catch((e: unknown) => e);
    expect([isOffline(error), (error as Error).message]).toEqual([false, SIGNED_OUT]);
    expect(signed.user.value).toBeNull();
  });

  it("keeps the sign-in across restarts only when asked to", async () => {
    const { service, remote } = await signedIn(true);
    await remote.put("library", "check", bytes("sealed"));
    const again = new HttpRemote(ORIGIN, { fetch: service.fetch, persist: true });
    expect(again.user.value).toEqual({ uid: "ann", email: "ann@example.com" });
    expect(text(await again.get("library", "check"))).toBe("sealed");
    expect(new HttpRemote(ORIGIN, { fetch: service.fetch }).user.value).toBeNull();
    expect(new HttpRemote("http://127.0.0.1:5000", { fetch: service.fetch, persist: true }).user.value).toBeNull();
    await again.signOut();
    expect(new HttpRemote(ORIGIN, { fetch: service.fetch, persist: true }).user.value).toBeNull();
  });

  it("is used only for a loopback origin the shell names", () => {
    const cases: [unknown, string | null][] = [
      [undefined, null],
      ["http://127.0.0.1:4999", "http://127.0.0.1:4999"],
      ["http://localhost:8080", "http://localhost:8080"],
      ["https://127.0.0.1:4999", null],
      ["http://127.0.0.1", null],
      ["http://127.0.0.1:4999/path", null],
      ["http://example.com:4999", null],
      ["http://127.0.0.1.example.com:80", null],
      [4999, null],
    ];
    const saved = window.__TESSALY__;
    try {
      for (const [named, used] of cases) {
        Object.defineProperty(window, "__TESSALY__", { value: { testCloud: named }, configurable: true });
        expect(testCloudOrigin(), String(named)).toBe(used);
      }
    } finally {
      Object.defineProperty(window, "__TESSALY__", { value: saved, configurable: true, writable: true });
    }
  });
});
