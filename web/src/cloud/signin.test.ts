import { afterEach, describe, expect, it } from "vitest";
import { setChannel } from "../api/channel";
import { api } from "../api/commands";
import type { WebConfig } from "../api/types";
import { MemoryRemote } from "./stand-ins/memory";
import type { SignInEvent } from "./remote";
import {
  SIGN_IN_CANCELLED,
  connectLibrary,
  googlePage,
  linkReturn,
  removeFromCloud,
  signInWithBrowser,
  type SignInDeps,
} from "./signin";
import { CHECK_ID } from "./sync";
import { OURS, bytes, native, signedIn, text } from "../../tests/cloud";

afterEach(() => setChannel(null));

const CONFIG: WebConfig = { apiKey: "key", authDomain: "p.example.com", projectId: "p", appId: "1:2:web:3" };
const REPLY = { port: 40123, nonce: "0123456789abcdef0123456789abcdef" };

/** The page server and the browser: opening a page answers with the given event. */
function browser(answer: SignInEvent | null) {
  const log: string[] = [];
  let handler: ((event: SignInEvent) => void) | null = null;
  const deps: SignInDeps = {
    api: {
      cloudListen: async (config) => {
        log.push(`listen ${config.projectId}`);
        return REPLY;
      },
      cloudStopListening: async () => {
        log.push("stop");
        return null;
      },
    },
    openUrl: async (url) => {
      log.push(`open ${url}`);
      if (answer) setTimeout(() => handler?.(answer));
    },
    listen: (h) => {
      handler = h;
      return () => (handler = null);
    },
  };
  return { deps, log, answer: (event: SignInEvent) => handler?.(event) };
}

describe("signing in through the browser", () => {
  it("opens the page server's Google page, signs in with the token it hands back, and stops the server", async () => {
    const { deps, log } = browser({ kind: "google", idToken: "ann|ann@example.com" });
    const remote = new MemoryRemote();
    const user = await signInWithBrowser(CONFIG, remote, { kind: "google" }, undefined, deps);
    expect(user).toEqual({ uid: "ann", email: "ann@example.com" });
    expect(remote.user.value).toEqual(user);
    expect(log).toEqual([`listen p`, `open ${googlePage(REPLY)}`, "stop"]);
    expect(googlePage(REPLY)).toBe("http://127.0.0.1:40123/google/0123456789abcdef0123456789abcdef");
  });

  it("sends an e-mail link that comes back to the page server, and signs in with the link's address", async () => {
    const { deps, log, answer } = browser(null);
    const remote = new MemoryRemote();
    const sent: string[] = [];
    remote.sendLink = async (email, url) => {
      sent.push(email, url);
      setTimeout(() => answer({ kind: "link", url: `${url}?oobCode=x` }));
    };
    const user = await signInWithBrowser(CONFIG, remote, { kind: "link", email: "ann@example.com" }, undefined, deps);
    expect(sent).toEqual(["ann@example.com", linkReturn(REPLY)]);
    expect(linkReturn(REPLY)).toBe("http://localhost:40123/signin/0123456789abcdef0123456789abcdef");
    expect(user.email).toBe("ann@example.com");
    expect(log.at(-1)).toBe("stop");
  });

  it("stops the page server when the person cancels or the sign-in is refused", async () => {
    const waiting = browser(null);
    const cancel = new AbortController();
    const signingIn = signInWithBrowser(CONFIG, new MemoryRemote(), { kind: "google" }, cancel.signal, waiting.deps);
    await new Promise((r) => setTimeout(r));
    cancel.abort();
    await expect(signingIn).rejects.toThrow(SIGN_IN_CANCELLED);
    expect(waiting.log.at(-1)).toBe("stop");

    const refused = browser({ kind: "google", idToken: "" });
    await expect(
      signInWithBrowser(CONFIG, new MemoryRemote(), { kind: "google" }, undefined, refused.deps),
    ).rejects.toThrow("The sign-in was refused.");
    expect(refused.log.at(-1)).toBe("stop");
  });
});

describe("connecting the library", () => {
  const ann = { uid: "ann", email: "ann@example.com" };

  const OTHER = "another library's check";
  it.each([
    ["an empty cloud takes this library's check", null, false, { kind: "connected", created: true }, OURS],
    ["a cloud of this library connects", OURS, true, { kind: "connected", created: false }, OURS],
    ["a cloud of another library with records asks to join", OTHER, true, { kind: "join" }, OTHER],
    [
      "a check of another library with no record beside it gives way to this library's",
      OTHER,
      false,
      { kind: "connected", created: true },
      OURS,
    ],
  ])("%s", async (_, held, records, want, after) => {
    const { fake } = native({ account: null });
    fake.handlers.cloud_connect = () => null;
    const remote = signedIn();
    if (held) await remote.put("library", CHECK_ID, bytes(held));
    if (records) await remote.put("records", "d1", bytes("sealed-record"));
    const connection = await connectLibrary(remote, ann);
    expect(connection).toMatchObject(want);
    if (connection.kind === "join") expect(text(connection.check)).toBe(held);
    expect(text(await remote.get("library", CHECK_ID))).toBe(after);
    const connects = connection.kind === "connected";
    expect(fake.called("cloud_connect").map((c) => c.args)).toEqual(
      connects ? [{ uid: "ann", email: "ann@example.com" }] : [],
    );
  });

  it("removing the library from the cloud empties every shelf, then forgets the uploads and the account", async () => {
    const { fake } = native();
    const order: string[] = [];
    fake.handlers.cloud_forget_uploads = () => (order.push("forget"), null);
    fake.handlers.cloud_disconnect = () => (order.push("disconnect"), null);
    const remote = signedIn();
    for (const shelf of ["files", "records", "edits", "library"] as const)
      await remote.put(shelf, "x", bytes("sealed"));
    remote.fault = (op) => (op === "remove" ? (order.push("remove"), undefined) : undefined);
    await removeFromCloud(remote, api);
    expect(order).toEqual(["remove", "remove", "remove", "remove", "forget", "disconnect"]);
    for (const shelf of ["files", "records", "edits", "library"] as const)
      expect(remote.cloud.shelf("ann", shelf).size).toBe(0);
    expect(remote.user.value).toBeNull();
  });
});
