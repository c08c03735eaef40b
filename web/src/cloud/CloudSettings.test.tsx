// The cloud settings against the fake command channel and an in-memory cloud:
// setting a project, signing in through the browser page, connecting a new
// cloud library, and joining one made elsewhere.
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setChannel } from "../api/channel";
import type { CloudAccount } from "../api/types";
import { useFake, waitFor, type FakeChannel } from "../../tests/fake";
import { CloudSection } from "./CloudSettings";
import { MemoryCloud, MemoryRemote } from "./stand-ins/memory";
import { cloudConfig, saveConfig, setRemoteFactory } from "./session";
import { CHECK_ID } from "./sync";
import { AppStateProvider, type AppState } from "../state";
import { createAppState } from "../createAppState";

let root: HTMLElement;
let cloud: MemoryCloud;
let app: AppState;

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  app = createAppState();
  cloud = new MemoryCloud();
  setRemoteFactory(async () => new MemoryRemote(cloud));
});

afterEach(async () => {
  render(null, root);
  root.remove();
  app.dispose();
  setChannel(null);
  await saveConfig(null);
  setRemoteFactory(null);
  localStorage.clear();
});

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const button = (label: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === label);
const text = () => root.textContent ?? "";

function type(selector: string, value: string) {
  const el = $(selector) as HTMLInputElement;
  el.value = value;
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

/** The native side of signing in: the page server, and a browser that signs in as ann. */
function nativeSide(account: { current: CloudAccount | null }): FakeChannel {
  const fake: FakeChannel = useFake({
    cloud_account: () => account.current,
    cloud_listen: () => ({ port: 40123, nonce: "n".repeat(32) }),
    cloud_stop_listening: () => null,
    "plugin:opener|open_url": () => {
      setTimeout(() => fake.emit("cloud-sign-in", { kind: "google", idToken: "ann|ann@example.com" }));
      return null;
    },
    cloud_check: () => new TextEncoder().encode("our check"),
    cloud_opens: ({ check }) => new TextDecoder().decode(Uint8Array.from(check)) === "our check",
    cloud_connect: ({ uid, email }) => {
      account.current = { uid, email: email ?? null, newDocuments: true, syncedAt: null };
      return null;
    },
    cloud_join: () => null,
    cloud_plan: () => ({ upload: [], remove: [] }),
    cloud_marks: () => [],
    list_documents: () => [],
  });
  return fake;
}

describe("the cloud settings", () => {
  it("takes the project's four values before offering to sign in", async () => {
    nativeSide({ current: null });
    render(
      <AppStateProvider state={app}>
        <CloudSection />
      </AppStateProvider>,
      root,
    );
    expect(text()).toContain("Deploy the security rules");
    expect(button("Save project")?.disabled).toBe(true);
    type("input[name=apiKey]", " key ");
    type("input[name=authDomain]", "p.example.com");
    type("input[name=projectId]", "p");
    await waitFor(() => expect(button("Save project")?.disabled).toBe(true));
    type("input[name=appId]", "1:2:web:3");
    await waitFor(() => expect(button("Save project")?.disabled).toBe(false));
    button("Save project")!.click();
    await waitFor(() => expect(button("Sign in…")).toBeTruthy());
    expect(cloudConfig.value).toEqual({
      apiKey: "key",
      authDomain: "p.example.com",
      projectId: "p",
      appId: "1:2:web:3",
    });
    expect(JSON.parse(localStorage.getItem("tessaly.cloud.config")!)).toEqual(cloudConfig.value);
  });

  it("signs in through the browser page and makes a new cloud library of this one", async () => {
    await saveConfig({ apiKey: "key", authDomain: "p.example.com", projectId: "p", appId: "1:2:web:3" });
    const account = { current: null as CloudAccount | null };
    const fake = nativeSide(account);
    render(
      <AppStateProvider state={app}>
        <CloudSection />
      </AppStateProvider>,
      root,
    );
    await waitFor(() => expect(button("Sign in…")).toBeTruthy());
    button("Sign in…")!.click();
    await waitFor(() => expect(button("Continue with Google")).toBeTruthy());
    button("Continue with Google")!.click();
    await waitFor(() => expect(text()).toContain("Connected as ann@example.com"));
    expect(fake.called("plugin:opener|open_url")[0]!.args).toEqual({
      url: `http://127.0.0.1:40123/google/${"n".repeat(32)}`,
    });
    expect(fake.called("cloud_stop_listening")).toHaveLength(1);
    expect(fake.called("cloud_connect")[0]!.args).toEqual({ uid: "ann", email: "ann@example.com" });
    expect(new TextDecoder().decode(cloud.shelf("ann", "library").get(CHECK_ID)!)).toBe("our check");
  });

  it("offers to join a cloud library made elsewhere, warning that this library is re-keyed and restarts", async () => {
    await saveConfig({ apiKey: "key", authDomain: "p.example.com", projectId: "p", appId: "1:2:web:3" });
    cloud.shelf("ann", "library").set(CHECK_ID, new TextEncoder().encode("their check"));
    cloud.shelf("ann", "records").set("d1", new TextEncoder().encode("their sealed record"));
    const fake = nativeSide({ current: null });
    render(
      <AppStateProvider state={app}>
        <CloudSection />
      </AppStateProvider>,
      root,
    );
    await waitFor(() => expect(button("Sign in…")).toBeTruthy());
    button("Sign in…")!.click();
    await waitFor(() => expect(button("Continue with Google")).toBeTruthy());
    button("Continue with Google")!.click();
    await waitFor(() => expect(text()).toContain("Join your cloud library"));
    expect(text()).toContain("Tessaly restarts");
    expect(fake.called("cloud_connect")).toEqual([]);
    type("[role=dialog] input", "  abcd-efgh  ");
    await waitFor(() => expect(button("Join and restart")?.disabled).toBe(false));
    button("Join and restart")!.click();
    await waitFor(() => expect(fake.called("cloud_join")).toHaveLength(1));
    expect(fake.called("cloud_join")[0]!.args).toEqual({
      code: "abcd-efgh",
      check: [...new TextEncoder().encode("their check")],
      uid: "ann",
      email: "ann@example.com",
    });
  });
});
