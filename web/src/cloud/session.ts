// The cloud project this window syncs with, and the client for it. The
// four settings live in the web view's own storage: they name a project,
// they are no secret (every web app of the project carries them). The
// client for them is made once per configuration, loading the vendor's SDK
// only then.
import { signal } from "@preact/signals";
import type { WebConfig } from "../api/types";
import type { Remote } from "./remote";
import { testCloudOrigin } from "./stand-ins/test_cloud";

const CONFIG_KEY = "tessaly.cloud.config";
const DESKTOP_KEY = "tessaly.cloud.desktop";
const FAILED_KEY = "tessaly.cloud.failed";
/** The most failed blobs remembered; the oldest go first. */
export const MAX_REMEMBERED_FAILURES = 1_000;

let desktop: string | null = null;

/**
 * This desktop's random id among the library's desktops. Losing it is
 * harmless: the desktop gets a new one, and the native side answers an
 * edit it applied before as applied already.
 */
export function desktopId(): string {
  if (desktop) return desktop;
  try {
    desktop = globalThis.localStorage?.getItem(DESKTOP_KEY) ?? null;
    if (!desktop) {
      desktop = crypto.randomUUID();
      globalThis.localStorage?.setItem(DESKTOP_KEY, desktop);
    }
  } catch {
    desktop ??= crypto.randomUUID();
  }
  return desktop;
}

/**
 * The blobs that failed for what they are, with their stamps, as the sync
 * pass left them: ids and stamps of sealed bytes, nothing of their content.
 */
export const failedBlobs = {
  load(): [string, string][] {
    try {
      const found: unknown = JSON.parse(globalThis.localStorage?.getItem(FAILED_KEY) ?? "[]");
      if (!Array.isArray(found)) return [];
      return found.filter(
        (entry): entry is [string, string] =>
          Array.isArray(entry) && entry.length === 2 && entry.every((part) => typeof part === "string"),
      );
    } catch {
      return [];
    }
  },
  save(failed: ReadonlyMap<string, string>): void {
    try {
      const kept = [...failed].slice(-MAX_REMEMBERED_FAILURES);
      if (kept.length) globalThis.localStorage?.setItem(FAILED_KEY, JSON.stringify(kept));
      else globalThis.localStorage?.removeItem(FAILED_KEY);
    } catch {
      // Refused storage: the failures are remembered for this session only.
    }
  },
};

export const CONFIG_FIELDS: readonly (keyof WebConfig)[] = ["apiKey", "authDomain", "projectId", "appId"];

/** The configuration if all four values are there, trimmed; otherwise null. */
export function completeConfig(value: unknown): WebConfig | null {
  if (!value || typeof value !== "object") return null;
  const found = value as Record<string, unknown>;
  const config: Partial<WebConfig> = {};
  for (const field of CONFIG_FIELDS) {
    const text = typeof found[field] === "string" ? (found[field] as string).trim() : "";
    if (!text) return null;
    config[field] = text;
  }
  return config as WebConfig;
}

function readConfig(): WebConfig | null {
  try {
    const text = globalThis.localStorage?.getItem(CONFIG_KEY);
    return text ? completeConfig(JSON.parse(text)) : null;
  } catch {
    return null;
  }
}

export const cloudConfig = signal<WebConfig | null>(readConfig());

/** Stores the project's settings (null forgets them); the client for the old ones ends. */
export async function saveConfig(config: WebConfig | null): Promise<void> {
  try {
    if (config) globalThis.localStorage?.setItem(CONFIG_KEY, JSON.stringify(config));
    else globalThis.localStorage?.removeItem(CONFIG_KEY);
  } catch {
    // Refused storage: the settings hold for this session only.
  }
  await dropRemote();
  cloudConfig.value = config;
}

type Factory = (config: WebConfig) => Promise<Remote & { close?(): Promise<void> }>;

const vendorFactory: Factory = async (config) => {
  // A window the shell started against a test cloud on this computer talks
  // to that instead; the project's settings still drive the sign-in page.
  const testCloud = testCloudOrigin();
  if (testCloud) {
    const { HttpRemote } = await import("./stand-ins/http");
    return new HttpRemote(testCloud, { persist: true });
  }
  const { VendorRemote } = await import("./vendor");
  return new VendorRemote(config, { persist: true });
};

let factory: Factory = vendorFactory;
let made: { key: string; remote: Promise<Remote & { close?(): Promise<void> }> } | null = null;

/** Another kind of client (tests); null goes back to the vendor's. */
export function setRemoteFactory(next: Factory | null): void {
  factory = next ?? vendorFactory;
  made = null;
}

/** The client for the configured project, or null while none is set. */
export function currentRemote(): Promise<Remote | null> {
  const config = cloudConfig.value;
  if (!config) return Promise.resolve(null);
  const key = JSON.stringify(config);
  if (made?.key !== key) {
    const remote = factory(config);
    made = { key, remote };
    // A client that failed to load is tried again next time.
    remote.catch(() => {
      if (made?.key === key) made = null;
    });
  }
  return made.remote;
}

async function dropRemote(): Promise<void> {
  const old = made;
  made = null;
  if (old) await (await old.remote.catch(() => null))?.close?.();
}
