import { afterEach, describe, expect, it } from "vitest";
import { setChannel } from "../api/channel";
import type { ApplyOutcome } from "../api/types";
import { doc } from "../../tests/fake";
import { MemoryCloud, MemoryRemote } from "./stand-ins/memory";
import { RemoteError } from "./remote";
import {
  ALREADY_APPLIED,
  CHECK_ID,
  CLOCK_AHEAD_MS,
  DESKTOP_GONE_MS,
  newMemory,
  syncPass,
  type PassMemory,
} from "./sync";
import { OURS, bytes, native, passDeps, signedIn, text } from "../../tests/cloud";

afterEach(() => setChannel(null));

const item = (id: string, file: boolean) => ({ id, title: id, recordHash: `r-${id}`, fileHash: `f-${id}`, file });
const outcome = (o: ApplyOutcome) => bytes(JSON.stringify(o));

async function pass(remote: MemoryRemote, memory: PassMemory = newMemory()) {
  const { deps, seen } = passDeps(remote);
  const result = await syncPass(deps, memory);
  return { result, seen };
}

describe("before anything moves", () => {
  it.each([
    ["no account on this computer", null, "ann", "not-connected"],
    ["nobody signed in", { uid: "ann" }, null, "signed-out"],
    ["signed in as someone else", { uid: "ann" }, "bob", "other-account"],
  ])("%s: the pass stops without touching the cloud", async (_, account, uid, kind) => {
    const { fake } = native({
      account: account && { uid: account.uid, email: null, newDocuments: true, syncedAt: null },
    });
    const remote = uid ? signedIn(uid) : new MemoryRemote();
    expect((await pass(remote)).result.kind).toBe(kind);
    expect(fake.called("cloud_plan")).toEqual([]);
    expect(fake.called("cloud_check")).toEqual([]);
  });

  it("proves a new cloud library with this library's check, and refuses a cloud of other keys", async () => {
    const { fake } = native({ plan: { upload: [item("d1", true)], remove: [] } });
    const remote = signedIn();
    expect((await pass(remote)).result.kind).toBe("done");
    expect(text(remote.cloud.shelf("ann", "library").get(CHECK_ID)!)).toBe(OURS);

    const other = signedIn();
    await other.put("library", CHECK_ID, bytes("another library's check"));
    fake.calls = [];
    expect((await pass(other)).result.kind).toBe("foreign-library");
    expect(fake.called("cloud_plan")).toEqual([]);
    expect(await other.list("records")).toEqual([]);
    expect(text(await other.get("library", CHECK_ID))).toBe("another library's check");
  });
});

describe("uploads and removals", () => {
  it("sends the sealed file only when the plan says so, the record always, and records each upload", async () => {
    const { fake } = native({ plan: { upload: [item("d1", true), item("d2", false)], remove: [] } });
    const remote = signedIn();
    const { result } = await pass(remote);
    expect(result).toMatchObject({ kind: "done", failed: 0 });
    expect(text(await remote.get("files", "d1"))).toBe("sealed-file:d1");
    expect(await remote.get("files", "d2")).toBeNull();
    expect(text(await remote.get("records", "d1"))).toBe("sealed-record:d1");
    expect(text(await remote.get("records", "d2"))).toBe("sealed-record:d2");
    expect(fake.called("cloud_uploaded").map((c) => c.args)).toEqual([
      { id: "d1", recordHash: "r-d1", fileHash: "f-d1" },
      { id: "d2", recordHash: "r-d2", fileHash: "f-d2" },
    ]);
  });

  it("records a failed item with its reason and goes on with the rest", async () => {
    const { fake } = native({ plan: { upload: [item("d1", true), item("d2", true)], remove: [] } });
    const remote = signedIn();
    remote.fault = (op, shelf, id) => (op === "put" && id === "d1" ? new RemoteError("Quota exceeded.") : undefined);
    const { result } = await pass(remote);
    expect(result).toMatchObject({ kind: "done", failed: 1 });
    expect(fake.called("cloud_failed").map((c) => c.args)).toEqual([{ id: "d1", error: "Quota exceeded." }]);
    expect(fake.called("cloud_uploaded").map((c) => c.args.id)).toEqual(["d2"]);
  });

  it("going offline ends the pass without marking anything failed or uploaded", async () => {
    const { fake } = native({ plan: { upload: [item("d1", true), item("d2", true)], remove: ["gone"] } });
    const remote = signedIn();
    remote.fault = (op, _shelf, id) => (op === "put" && id === "d2" ? new RemoteError("offline", true) : undefined);
    await expect(pass(remote)).rejects.toMatchObject({ offline: true });
    expect(fake.called("cloud_failed")).toEqual([]);
    expect(fake.called("cloud_uploaded").map((c) => c.args.id)).toEqual(["d1"]);
    expect(fake.called("cloud_removed").map((c) => c.args.id)).toEqual(["gone"]);
  });

  it("deletes both cloud copies of a removal before reporting it, and never brings a removal back", async () => {
    const { fake } = native({ plan: { upload: [], remove: ["gone", "stuck"] } });
    const remote = signedIn();
    for (const id of ["gone", "stuck"]) {
      await remote.put("records", id, bytes("r"));
      await remote.put("files", id, bytes("f"));
    }
    remote.fault = (op, shelf, id) =>
      op === "remove" && shelf === "files" && id === "stuck" ? new RemoteError("Permission denied.") : undefined;
    const { result } = await pass(remote);
    expect(result).toMatchObject({ kind: "done", failed: 1 });
    expect(await remote.get("records", "gone")).toBeNull();
    expect(await remote.get("files", "gone")).toBeNull();
    expect(fake.called("cloud_removed").map((c) => c.args.id)).toEqual(["gone"]);
    expect(fake.called("cloud_failed").map((c) => c.args)).toEqual([{ id: "stuck", error: "Permission denied." }]);
    // Its file is still in the cloud and not in the library, yet it is not imported.
    expect(fake.called("cloud_import")).toEqual([]);
  });
});

describe("edits from other clients", () => {
  it.each([
    ["done", outcome({ kind: "done" }), { removed: true, changed: 1, reread: [], note: null }],
    ["reread", outcome({ kind: "reread", id: "d1" }), { removed: true, changed: 1, reread: ["d1"], note: null }],
    [
      "skipped",
      outcome({ kind: "skipped", reason: "Unknown status." }),
      { removed: true, changed: 0, reread: [], note: "A change from the cloud was skipped: Unknown status." },
    ],
    [
      "applied before",
      outcome({ kind: "skipped", reason: ALREADY_APPLIED }),
      { removed: true, changed: 0, reread: [], note: null },
    ],
    [
      "refused by the command",
      bytes("fail:This item is damaged or was locked with another key."),
      {
        removed: false,
        changed: 0,
        reread: [],
        note: "A change from the cloud wasn't applied: This item is damaged or was locked with another key.",
      },
    ],
  ])("%s", async (_, sealed, want) => {
    native();
    const remote = signedIn();
    await remote.put("edits", "e1", sealed);
    const { result, seen } = await pass(remote);
    expect((await remote.list("edits")).length).toBe(want.removed ? 0 : 1);
    expect(seen.changed).toBe(want.changed);
    expect(seen.reread).toEqual(want.reread);
    expect(result.kind === "done" && result.notes.map((n) => n.text)).toEqual(want.note ? [want.note] : []);
  });

  it("an import brings the document's sealed file in under the edit's file name, and asks for another pass", async () => {
    const arriving = doc({ id: "new-1", status: "new" });
    const { fake } = native({ imported: arriving });
    const remote = signedIn();
    await remote.put("edits", "e1", outcome({ kind: "import", id: "new-1", fileName: "Lease 2024.pdf" }));
    await remote.put("files", "new-1", bytes("sealed-file:new-1"));
    const { result, seen } = await pass(remote);
    const call = fake.called("cloud_import")[0]!;
    expect(text(call.args)).toBe("sealed-file:new-1");
    expect(call.headers).toEqual({ "x-tessaly-id": "new-1", "x-tessaly-name": "4c6561736520323032342e706466" });
    expect(seen.imported).toEqual([arriving]);
    expect(result).toMatchObject({ kind: "done", again: true });
    expect(await remote.list("edits")).toEqual([]);
  });

  it("an import whose file has not arrived stays unacknowledged, so a window opened again gets its name back", async () => {
    const { fake } = native({ imported: doc({ id: "new-1" }) });
    const remote = signedIn();
    await remote.put("edits", "e1", outcome({ kind: "import", id: "new-1", fileName: "a.pdf" }));
    await pass(remote, newMemory());
    expect(fake.called("cloud_import")).toEqual([]);
    expect([await remote.list("edits"), await remote.list("acks")]).toEqual([["e1"], []]);

    // The window was closed before the file came: a new memory, and the edit again.
    await remote.put("files", "new-1", bytes("sealed-file:new-1"));
    const { seen } = await pass(remote, newMemory());
    expect(fake.called("cloud_apply")).toHaveLength(2);
    expect(fake.called("cloud_import").map((c) => c.headers?.["x-tessaly-name"])).toEqual(["612e706466"]);
    expect(seen.imported.map((d) => d.id)).toEqual(["new-1"]);
    expect(await remote.list("edits")).toEqual([]);
  });
});

describe("edits reach every desktop of the library", () => {
  const NOW = Date.parse("2026-03-01T12:00:00Z");

  function desktops() {
    const { fake } = native();
    const cloud = new MemoryCloud();
    const client = () => {
      const remote = new MemoryRemote(cloud);
      remote.user.value = { uid: "ann", email: null };
      return remote;
    };
    const a = client();
    const b = client();
    const run = (remote: MemoryRemote, desktop: string, now = NOW) =>
      syncPass(passDeps(remote, desktop, now).deps, newMemory());
    return { fake, cloud, a, b, run };
  }

  it("each desktop applies an edit once, and the last one to apply it removes it", async () => {
    const { fake, cloud, a, b, run } = desktops();
    await run(b, "desk-b"); // B has synced before: it is one of the library's desktops
    await a.put("edits", "e1", bytes(JSON.stringify({ kind: "done" })));
    await run(a, "desk-a");
    await run(a, "desk-a");
    expect(fake.called("cloud_apply")).toHaveLength(1);
    expect(await a.list("edits")).toEqual(["e1"]);
    await run(b, "desk-b");
    expect(fake.called("cloud_apply")).toHaveLength(2);
    expect(await a.list("edits")).toEqual([]);
    expect(cloud.shelf("ann", "acks").size).toBe(0);
  });

  it("a desktop not seen for a long time no longer holds edits back", async () => {
    const { a, b, run } = desktops();
    await run(b, "desk-b", NOW - DESKTOP_GONE_MS);
    await a.put("edits", "e1", bytes(JSON.stringify({ kind: "done" })));
    await run(a, "desk-a");
    expect(await a.list("edits")).toEqual([]);
  });

  const at = (ms: number) => new Date(ms).toISOString();
  it.each([
    ["seen an hour ago", at(NOW - 3600_000), true],
    ["with a clock an hour ahead", at(NOW + 3600_000), true],
    ["dated further ahead than a clock runs", at(NOW + CLOCK_AHEAD_MS + 60_000), false],
    ["dated in the year 275760", "+275760-09-13T00:00:00.000Z", false],
    ["not seen for 91 days", at(NOW - DESKTOP_GONE_MS - 24 * 3600_000), false],
    ["with no date", "soon", false],
  ])("a desktop %s (its entry %j) holds edits back: %s", async (_, seen, holds) => {
    const { a, run } = desktops();
    await a.put("desktops", "desk-b", bytes(seen));
    await a.put("edits", "e1", bytes(JSON.stringify({ kind: "done" })));
    await run(a, "desk-a");
    expect(await a.list("edits")).toEqual(holds ? ["e1"] : []);
  });
});

describe("files reach the library only through Import edits", () => {
  it("fetches the file an Import edit names, and no other: not another desktop's, nor one put back after its removal", async () => {
    const { fake } = native({ imported: doc({ id: "browser-1" }) });
    const remote = signedIn();
    // Another desktop's document, with that desktop's record.
    await remote.put("files", "theirs", bytes("sealed-file:theirs"));
    await remote.put("records", "theirs", bytes("their-record"));
    // A document removed here: its file put back, and its Import edit (applied here before).
    await remote.put("files", "removed", bytes("sealed-file:removed"));
    await remote.put("edits", "old-import", outcome({ kind: "skipped", reason: ALREADY_APPLIED }));
    // A document added in a browser.
    await remote.put("files", "browser-1", bytes("sealed-file:browser-1"));
    await remote.put("edits", "new-import", outcome({ kind: "import", id: "browser-1", fileName: "Lease.pdf" }));
    const fetched: string[] = [];
    remote.fault = (op, shelf, id) => {
      if (shelf === "files" && op !== "put") fetched.push(`${op} ${id}`);
      return undefined;
    };
    const memory = newMemory();
    await pass(remote, memory);
    await pass(remote, memory);
    expect(fetched).toEqual(["get browser-1"]);
    expect(fake.called("cloud_import").map((c) => c.headers?.["x-tessaly-id"])).toEqual(["browser-1"]);
    expect(text(await remote.get("records", "theirs"))).toBe("their-record");
    expect(fake.called("cloud_record")).toEqual([]);
  });
});

describe("a blob that fails for what it is", () => {
  const DAMAGED_FILE = "This file is damaged or was changed outside Tessaly.";

  it.each([
    [
      "a damaged edit",
      "edits",
      "fail:This item is damaged.",
      "A change from the cloud wasn't applied: This item is damaged.",
    ],
    ["an empty edit", "edits", "", "A change from the cloud wasn't applied: This item is damaged."],
    ["a damaged file", "files", `fail:${DAMAGED_FILE}`, `A document from the cloud couldn't be added: ${DAMAGED_FILE}`],
  ] as const)("%s is told once and not fetched again until it changes", async (_, shelf, bad, note) => {
    const { fake } = native({ imported: doc({ id: "new-1" }) });
    const remote = signedIn();
    const id = shelf === "files" ? "new-1" : "e1";
    if (shelf === "files") await remote.put("edits", "imp", outcome({ kind: "import", id, fileName: "a.pdf" }));
    await remote.put(shelf, id, bytes(bad));
    let reads = 0;
    remote.fault = (op, s, i) => {
      if (op === "get" && s === shelf && i === id) reads++;
      return undefined;
    };
    const memory = newMemory();
    const notes = async () => {
      const { result } = await pass(remote, memory);
      return result.kind === "done" ? result.notes.map((n) => n.text) : null;
    };
    const handed = () => fake.called(shelf === "files" ? "cloud_import" : "cloud_apply").length;

    expect(await notes()).toEqual([note]);
    // An Import edit waits for its file as long as the file fails.
    expect(await remote.list("edits")).toEqual(shelf === "files" ? ["imp"] : ["e1"]);
    const once = handed();
    expect(await notes()).toEqual([]);
    expect(await notes()).toEqual([]);
    expect([reads, handed()]).toEqual([1, once]);
    expect(memory.failed.size).toBe(1);

    // Put up again whole: fetched, and taken this time.
    await remote.put(shelf, id, shelf === "files" ? bytes("sealed-file:new-1") : outcome({ kind: "done" }));
    expect(await notes()).toEqual([]);
    expect([reads, handed()]).toEqual([2, once + 1]);
    if (shelf === "files") expect(fake.called("cloud_import").at(-1)?.headers?.["x-tessaly-id"]).toBe("new-1");
    expect(await remote.list("edits")).toEqual([]);
    expect(memory.failed.size).toBe(0);
  });

  it.each([
    ["cloud_apply", "edits", "e1"],
    ["cloud_import", "files", "new-1"],
  ] as const)("a failure of the moment in %s is tried again at the next pass", async (cmd, shelf, id) => {
    const { fake } = native();
    const remote = signedIn();
    if (shelf === "files") await remote.put("edits", "e1", outcome({ kind: "import", id, fileName: "a.pdf" }));
    await remote.put(shelf, id, bytes("fail:database is locked"));
    const memory = newMemory();
    await pass(remote, memory);
    await pass(remote, memory);
    expect(fake.called(cmd)).toHaveLength(2);
    expect(memory.failed.size).toBe(0);
    expect(await remote.list("edits")).toEqual(["e1"]);
  });
});
