import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setChannel } from "../api/channel";
import {
  CHANGE_DELAY_MS,
  FIRST_RETRY_MS,
  INTERVAL_MS,
  SyncEngine,
  retryDelay,
  statusText,
  type SyncStatus,
} from "./engine";
import { failedBlobs } from "./session";
import type { PassNote } from "./sync";
import { bytes, native, passDeps, signedIn } from "../../tests/cloud";
import type { MemoryRemote } from "./stand-ins/memory";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  setChannel(null);
});

function engine(remote: MemoryRemote | null, online = () => true) {
  const told: PassNote[] = [];
  const statuses: SyncStatus["kind"][] = [];
  let passes = 0;
  const sync = new SyncEngine({
    pass: async (progress) => {
      passes++;
      return remote ? { ...passDeps(remote).deps, progress } : null;
    },
    tell: (note) => told.push(note),
    online,
  });
  sync.status.subscribe((s) => statuses.push(s.kind));
  return { sync, told, statuses, passes: () => passes };
}

it("waits longer after each failure, up to the regular interval", () => {
  expect([1, 2, 3, 4, 20].map(retryDelay)).toEqual([
    FIRST_RETRY_MS,
    2 * FIRST_RETRY_MS,
    4 * FIRST_RETRY_MS,
    8 * FIRST_RETRY_MS,
    INTERVAL_MS,
  ]);
});

describe("the background loop", () => {
  it("is off without a project, and calls nothing", async () => {
    const { fake } = native();
    const { sync } = engine(null);
    sync.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.status.value.kind).toBe("off");
    expect(fake.calls).toEqual([]);
    sync.stop();
  });

  it("shows offline, retries with back-off, and catches up once the cloud is back", async () => {
    const { fake } = native({
      plan: { upload: [{ id: "d1", title: "", recordHash: "r", fileHash: "f", file: true }], remove: [] },
    });
    const remote = signedIn();
    remote.offline = true;
    const { sync, passes } = engine(remote);
    sync.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.status.value.kind).toBe("offline");
    sync.poke(); // changes made while offline do not cut the wait short
    await vi.advanceTimersByTimeAsync(CHANGE_DELAY_MS);
    expect(passes()).toBe(1);
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS - CHANGE_DELAY_MS);
    expect(passes()).toBe(2);
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS); // the second retry waits twice as long
    expect(passes()).toBe(2);
    remote.offline = false;
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS);
    expect(passes()).toBe(3);
    expect(sync.status.value).toEqual({ kind: "up-to-date", failed: 0 });
    expect(fake.called("cloud_failed")).toEqual([]);
    expect(fake.called("cloud_uploaded").map((c) => c.args.id)).toEqual(["d1"]);
    sync.stop();
  });

  it("a window that says it is offline makes no pass at all", async () => {
    const { fake } = native();
    const { sync } = engine(signedIn(), () => false);
    sync.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.status.value.kind).toBe("offline");
    expect(fake.calls).toEqual([]);
    sync.stop();
  });

  it("shows an error with its reason and recovers on the next try", async () => {
    const { fake } = native();
    const plan = fake.handlers.cloud_plan!;
    fake.handlers.cloud_plan = () => {
      throw "database is locked";
    };
    const { sync } = engine(signedIn());
    sync.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.status.value).toEqual({ kind: "error", reason: "database is locked" });
    expect(statusText(sync.status.value)).toBe("Sync stopped: database is locked");
    fake.handlers.cloud_plan = plan;
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS);
    expect(sync.status.value.kind).toBe("up-to-date");
    sync.stop();
  });

  it("runs a pass asked for during a pass once after it, and tells a note once", async () => {
    native();
    const remote = signedIn();
    await remote.put("edits", "e1", bytes("fail:This item is damaged."));
    const { sync, told, passes } = engine(remote);
    sync.start();
    sync.poke(); // the pass due at once stays due at once
    await vi.advanceTimersByTimeAsync(0);
    expect(passes()).toBe(1);
    const running = sync.runNow();
    sync.poke();
    await running;
    await vi.advanceTimersByTimeAsync(0);
    expect(passes()).toBe(3);
    expect(told.map((n) => n.text)).toEqual(["A change from the cloud wasn't applied: This item is damaged."]);
    // The next regular pass comes after the interval.
    await vi.advanceTimersByTimeAsync(INTERVAL_MS);
    expect(passes()).toBe(4);
    expect(told).toHaveLength(1);
    sync.stop();
  });

  it("waits for the person when signed out, and shows how far a pass has come", async () => {
    native({
      plan: {
        upload: [1, 2, 3].map((n) => ({ id: `d${n}`, title: "", recordHash: "r", fileHash: "f", file: false })),
        remove: [],
      },
    });
    const remote = signedIn();
    const { sync, statuses } = engine(remote);
    sync.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses).toContain("syncing");
    expect(sync.status.value.kind).toBe("up-to-date");
    expect(statusText({ kind: "syncing", done: 1, total: 3 })).toBe("Syncing 2 of 3");
    await remote.signOut();
    await sync.runNow();
    expect(sync.status.value.kind).toBe("signed-out");
    const before = statuses.length;
    await vi.advanceTimersByTimeAsync(INTERVAL_MS * 2);
    expect(statuses.length).toBe(before);
    sync.stop();
  });

  it("remembers a blob that failed for what it is across a restart, so it is neither fetched nor told again", async () => {
    native();
    localStorage.clear();
    const remote = signedIn();
    await remote.put("edits", "e1", bytes("fail:This item is damaged."));
    let reads = 0;
    remote.fault = (op, shelf) => {
      if (op === "get" && shelf === "edits") reads++;
      return undefined;
    };
    const told: string[] = [];
    // The window, then the window started again.
    for (const _ of [1, 2]) {
      const sync = new SyncEngine({
        pass: async (progress) => ({ ...passDeps(remote).deps, progress }),
        tell: (note) => told.push(note.text),
        failures: failedBlobs,
      });
      await sync.runNow();
      expect(sync.status.value.kind).toBe("up-to-date");
    }
    expect(reads).toBe(1);
    expect(told).toEqual(["A change from the cloud wasn't applied: This item is damaged."]);
    localStorage.clear();
  });
});
