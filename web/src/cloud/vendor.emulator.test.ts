// @vitest-environment node
// The vendor client's sign-in against the vendor's Auth emulator, for real.
// tests/e2e/cloud_emulator/run.mjs starts the emulator and names it in
// TESSALY_AUTH_EMULATOR; without it (a plain `vitest run`) this is skipped.
import { afterEach, describe, expect, it } from "vitest";
import type { WebConfig } from "../api/types";
import { VendorRemote } from "./vendor";

const emulator = process.env.TESSALY_AUTH_EMULATOR;
const PROJECT = "demo-tessaly";
const CONFIG: WebConfig = {
  apiKey: "emulator-key",
  authDomain: `${PROJECT}.example`,
  projectId: PROJECT,
  appId: "1:1:web:1",
};

const open: VendorRemote[] = [];
afterEach(async () => {
  for (const remote of open.splice(0)) await remote.close();
});

function client(address = `http://${emulator}`): VendorRemote {
  const remote = new VendorRemote(CONFIG, { authEmulator: address });
  open.push(remote);
  return remote;
}

/** The sign-in links the emulator has "sent", newest last. */
async function sentLinks(email: string): Promise<string[]> {
  const answer = await fetch(`http://${emulator}/emulator/v1/projects/${PROJECT}/oobCodes`);
  const { oobCodes } = (await answer.json()) as { oobCodes: { email: string; oobLink: string; requestType: string }[] };
  return oobCodes.filter((c) => c.email === email && c.requestType === "EMAIL_SIGNIN").map((c) => c.oobLink);
}

describe.skipIf(!emulator)("signing in with the vendor's Auth emulator", () => {
  it("turns a Google ID token from the sign-in page into a session, and signs out", async () => {
    const remote = client();
    await remote.ready();
    expect(remote.user.value).toBeNull();
    // The emulator takes an unsigned token that names the Google account.
    const token = JSON.stringify({ sub: "google-ann", email: "ann@example.com", email_verified: true });
    const user = await remote.signIn({ kind: "google", idToken: token });
    expect(user.email).toBe("ann@example.com");
    expect(user.uid).toMatch(/\S{8,}/);
    expect(remote.user.value).toEqual(user);

    // The same Google account is the same person again.
    const again = client();
    expect((await again.signIn({ kind: "google", idToken: token })).uid).toBe(user.uid);

    await remote.signOut();
    expect(remote.user.value).toBeNull();
  });

  it("sends an e-mail link back to the page server's address and signs in with the address it came back to", async () => {
    const remote = client();
    const email = "bo@example.com";
    const returnUrl = "http://localhost:40123/signin/0123456789abcdef0123456789abcdef";
    await remote.sendLink(email, returnUrl);
    const link = new URL((await sentLinks(email)).at(-1)!);
    expect(link.searchParams.get("continueUrl")).toBe(returnUrl);
    // The browser arrives at the return address with the link's own parameters.
    const arrived = `${returnUrl}?${new URLSearchParams({
      apiKey: link.searchParams.get("apiKey")!,
      oobCode: link.searchParams.get("oobCode")!,
      mode: "signIn",
      lang: "en",
    })}`;
    await expect(remote.signIn({ kind: "link", url: `${returnUrl}?nothing=here` }, email)).rejects.toThrow(
      "That isn't a sign-in link.",
    );
    const user = await remote.signIn({ kind: "link", url: arrived }, email);
    expect(user.email).toBe(email);
    // A link works once.
    await remote.signOut();
    await expect(remote.signIn({ kind: "link", url: arrived }, email)).rejects.toMatchObject({ offline: false });
  });

  it("refuses a token that is not one, and calls an unreachable service offline", async () => {
    await expect(client().signIn({ kind: "google", idToken: "not a token" })).rejects.toMatchObject({
      offline: false,
    });
    await expect(
      client("http://127.0.0.1:9").signIn({ kind: "google", idToken: JSON.stringify({ sub: "x" }) }),
    ).rejects.toMatchObject({ offline: true, message: "The cloud can't be reached." });
  });
});
