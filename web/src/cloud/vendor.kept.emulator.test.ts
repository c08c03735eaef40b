// @vitest-environment happy-dom
// A sign-in the window keeps is found again by the next client of the same
// project, as after a restart: the vendor's SDK keeps it in the page's
// storage under the client's name. Runs against the vendor's Auth emulator
// (tests/e2e/cloud_emulator/run.mjs); skipped without it.
import { describe, expect, it } from "vitest";
import type { WebConfig } from "../api/types";
import { VendorRemote } from "./vendor";

const emulator = process.env.TESSALY_AUTH_EMULATOR;
const CONFIG: WebConfig = {
  apiKey: "emulator-key",
  authDomain: "demo-tessaly.example",
  projectId: "demo-tessaly",
  appId: "1:1:web:1",
};

describe.skipIf(!emulator)("a kept sign-in", () => {
  it("is there for the next client of the project, and gone after signing out", async () => {
    const first = new VendorRemote(CONFIG, { persist: true, authEmulator: `http://${emulator}` });
    await first.ready();
    const token = JSON.stringify({ sub: "google-cy", email: "cy@example.com", email_verified: true });
    const user = await first.signIn({ kind: "google", idToken: token });
    await first.close();

    const next = new VendorRemote(CONFIG, { persist: true, authEmulator: `http://${emulator}` });
    await next.ready();
    expect(next.user.value).toEqual(user);
    await next.signOut();
    await next.close();

    const last = new VendorRemote(CONFIG, { persist: true, authEmulator: `http://${emulator}` });
    await last.ready();
    expect(last.user.value).toBeNull();
    await last.close();
  });
});
