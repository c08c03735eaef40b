// @vitest-environment node
// Two desktops of one person, each a real tessaly-headless process with its
// own library, home and keyring, synced by the window's own sync pass
// through one stand-in cloud on this computer (tests/e2e/fake_cloud.py,
// spoken to over HTTP as the window's test cloud client does). What a
// browser holding the recovery key would put in the cloud (sealed edits and
// files) is sealed by cloud_seal_tool. tests/e2e/CMakeLists.txt runs this
// with the programs named in the environment; a plain `vitest run` skips it.
//
// The road: a library with nothing in the cloud gives way to another; the
// second desktop joins the first's library and leaves the first's document
// and record alone; a document added in a browser reaches both under its
// name; a removed document's file put back changes nothing; a window closed
// between a browser's Import edit and its file gets the name back when it
// opens again; damaged blobs
// are told once and not fetched again until they change; a reading with a
// fact on page -5 is refused; a desktop dated in the year 275760 holds no
// edit back.
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { randomBytes, randomUUID } from "node:crypto";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, it } from "vitest";
import { setChannel, type Channel, type EventMessage, type InvokeOptions } from "../api/channel";
import { api } from "../api/commands";
import type { Document } from "../api/types";
import { readAndSave } from "../reading/readers";
import { HttpRemote } from "./stand-ins/http";
import type { Shelf } from "./remote";
import { connectLibrary, joinLibrary } from "./signin";
import { CHECK_ID, newMemory, syncPass, type PassDeps, type PassMemory, type PassNote } from "./sync";

const headless = process.env.TESSALY_HEADLESS;
const withKeyring = process.env.TESSALY_WITH_KEYRING;
const sealTool = process.env.TESSALY_SEAL_TOOL;
const fixtures = process.env.TESSALY_FIXTURES;
const fakeCloud = process.env.TESSALY_FAKE_CLOUD;
const CALL_MS = 30_000;
const ANN = "ann|ann@example.com";

/** The headless shell's line protocol as the page's command channel. */
class Desktop implements Channel {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readyWaiters: (() => void)[] = [];
  private readies = 0;
  private next = 0;
  /** The commands called, in order. */
  readonly called: string[] = [];

  constructor(dir: string) {
    this.child = spawn(withKeyring!, [headless!], { env: { ...process.env, TESSALY_DIR: dir } });
    this.child.stderr.on("data", () => {});
    createInterface({ input: this.child.stdout }).on("line", (line) => this.answer(JSON.parse(line)));
  }

  /** Resolves at the count-th start announced (a join restarts the process). */
  started(count: number): Promise<void> {
    if (this.readies >= count) return Promise.resolve();
    return new Promise((resolve) => this.readyWaiters.push(() => this.readies >= count && resolve()));
  }

  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    const id = ++this.next;
    this.called.push(cmd);
    const call: Record<string, unknown> = { id, cmd };
    if (args instanceof Uint8Array) call.raw = Buffer.from(args).toString("base64");
    else if (args !== undefined) call.args = args;
    if (options?.headers) call.headers = options.headers;
    this.child.stdin.write(`${JSON.stringify(call)}\n`);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      setTimeout(() => reject(`${cmd} got no answer`), CALL_MS);
    });
  }

  listen(_event: string, _handler: (m: EventMessage) => void): () => void {
    return () => {};
  }

  async end(): Promise<void> {
    this.child.stdin.end();
    await new Promise((resolve) => this.child.once("exit", resolve));
  }

  private answer(line: Record<string, unknown>): void {
    if (line.ready) {
      this.readies++;
      for (const waiter of this.readyWaiters) waiter();
      return;
    }
    const pending = this.waiting.get(line.id as number);
    if (!pending) return;
    this.waiting.delete(line.id as number);
    if ("err" in line) pending.reject(line.err);
    else if ("raw" in line) pending.resolve(new Uint8Array(Buffer.from(line.raw as string, "base64")));
    else pending.resolve(line.ok);
  }
}

/** The stand-in cloud, started for this test on a free port. */
async function startCloud(): Promise<{ origin: string; stop(): void }> {
  const server = spawn("python3", ["-u", fakeCloud!]);
  server.stderr.on("data", () => {});
  const port = await new Promise<string>((resolve, reject) => {
    createInterface({ input: server.stdout }).once("line", (line) => {
      const [word, found] = line.split(" ");
      if (word === "listening" && found) resolve(found);
      else reject(new Error(`fake_cloud.py said ${line}`));
    });
    server.once("exit", () => reject(new Error("fake_cloud.py ended")));
  });
  return { origin: `http://127.0.0.1:${port}`, stop: () => server.kill() };
}

/** One desktop's client of the cloud, keeping a list of the edits and files it downloaded. */
class WatchedRemote extends HttpRemote {
  readonly fetched: string[] = [];

  override async get(shelf: Shelf, id: string): Promise<Uint8Array | null> {
    if (shelf === "edits" || shelf === "files") this.fetched.push(`${shelf}/${id}`);
    return super.get(shelf, id);
  }
}

/** What a browser holding the recovery key would seal: an edit with the record key, a file with the file key. */
function seal(code: string, which: "record" | "file", plain: Uint8Array | string): Uint8Array {
  const done = spawnSync(sealTool!, ["seal", which, code], { input: plain });
  if (done.status !== 0) throw new Error(`cloud_seal_tool: ${done.stderr}`);
  return new Uint8Array(done.stdout);
}

const sealEdit = (code: string, edit: Record<string, unknown>) =>
  seal(code, "record", JSON.stringify({ n: randomBytes(16).toString("hex"), ...edit }));

const readingDeps = { api, openPdf: () => Promise.reject(new Error("no PDF here")) };

const ready = headless && withKeyring && sealTool && fixtures && fakeCloud;

describe.skipIf(!ready)("two desktops, one cloud library", () => {
  const root = mkdtempSync(join(tmpdir(), "tessaly-two-desktops-"));
  const desktops: Desktop[] = [];
  let stopCloud = () => {};
  afterAll(async () => {
    setChannel(null);
    for (const d of desktops) await d.end();
    stopCloud();
    rmSync(root, { recursive: true, force: true });
  });

  it("share what a browser adds and changes, and nothing else", { timeout: 150_000 }, async () => {
    const cloud = await startCloud();
    stopCloud = cloud.stop;
    const on = (desktop: Desktop) => setChannel(desktop);
    const remoteOf = async () => {
      const remote = new WatchedRemote(cloud.origin);
      await remote.signIn({ kind: "google", idToken: ANN });
      return remote;
    };
    const pass = async (desktop: Desktop, remote: WatchedRemote, name: string, memory: PassMemory) => {
      on(desktop);
      const arrived: Document[] = [];
      const deps: PassDeps = {
        api,
        remote,
        desktop: name,
        reread: () => {},
        imported: (documents) => arrived.push(...documents),
        changed: () => {},
        progress: () => {},
      };
      const result = await syncPass(deps, memory);
      const notes = result.kind === "done" ? result.notes.map((n: PassNote) => n.text) : [];
      return { result, arrived, notes };
    };
    const titleOn = async (desktop: Desktop, id: string) => {
      on(desktop);
      return (await api.listDocuments()).find((d) => d.id === id)?.title ?? null;
    };

    // The first desktop: a picture of a receipt, read, and a new cloud library.
    const first = new Desktop(join(root, "first"));
    desktops.push(first);
    await first.started(1);
    on(first);
    const code = await api.recoveryCode();
    copyFileSync(join(fixtures!, "text.png"), join(root, "receipt.png"));
    const [receipt] = (await api.importFiles([join(root, "receipt.png")])).added;
    await readAndSave(receipt!, readingDeps);
    const firstRemote = await remoteOf();
    const user = firstRemote.user.value!;
    expect(await connectLibrary(firstRemote, user)).toEqual({ kind: "connected", created: true });
    let firstMemory = newMemory();

    // Before anything of it goes up, the second desktop signs in: a check of
    // other keys with no record beside it is no library to join, and the
    // second library takes its place.
    const second = new Desktop(join(root, "second"));
    desktops.push(second);
    await second.started(1);
    on(second);
    const secondRemote = await remoteOf();
    expect(await connectLibrary(secondRemote, user)).toEqual({ kind: "connected", created: true });
    expect((await pass(first, firstRemote, "first", firstMemory)).result.kind).toBe("foreign-library");
    // The first signs in again and takes the empty cloud library back.
    expect(await connectLibrary(firstRemote, user)).toEqual({ kind: "connected", created: true });
    expect((await pass(first, firstRemote, "first", firstMemory)).result).toMatchObject({ kind: "done", failed: 0 });
    const firstRecord = await firstRemote.get("records", receipt!.id);
    expect(Buffer.from(firstRecord!).subarray(0, 4).toString()).toBe("TSLY");

    // Now the cloud holds records of other keys: the second joins.
    on(second);
    const connection = await connectLibrary(secondRemote, user);
    expect(connection.kind).toBe("join");
    if (connection.kind !== "join") return;
    expect(await api.cloudOpens(connection.check)).toBe(false);
    void joinLibrary(code, connection.check, user).catch(() => {});
    await second.started(2);
    expect(await api.cloudOpens((await secondRemote.get("library", CHECK_ID))!)).toBe(true);

    // The first's document stays on the first: its file is not fetched here,
    // and its record in the cloud stays the first's.
    const secondMemory = newMemory();
    expect((await pass(second, secondRemote, "second", secondMemory)).result).toMatchObject({ kind: "done" });
    on(second);
    expect(await api.listDocuments()).toEqual([]);
    expect(secondRemote.fetched.filter((blob) => blob.startsWith("files/"))).toEqual([]);
    expect(await secondRemote.get("records", receipt!.id)).toEqual(firstRecord);

    // A document added in a browser reaches both, under its name, and is read on each.
    const leaseId = randomUUID();
    const lease = "Lease for the flat at Riverside 12, rent 950 EUR a month";
    const leaseFile = seal(code, "file", lease);
    const leaseImport = sealEdit(code, { op: "import", id: leaseId, fileName: "Lease 2024.txt" });
    await firstRemote.put("files", leaseId, leaseFile);
    await firstRemote.put("edits", "add-lease", leaseImport);
    for (const [desktop, remote, name, memory] of [
      [first, firstRemote, "first", firstMemory],
      [second, secondRemote, "second", secondMemory],
    ] as const) {
      const { arrived, result } = await pass(desktop, remote, name, memory);
      expect(result).toMatchObject({ kind: "done", again: true });
      // The edit stays in the cloud until both desktops have applied it.
      expect(await remote.list("edits")).toEqual(name === "first" ? ["add-lease"] : []);
      expect(arrived.map((d) => [d.id, d.title, d.fileName, d.mime])).toEqual([
        [leaseId, "Lease 2024", "Lease 2024.txt", "text/plain"],
      ]);
      await readAndSave(arrived[0]!, readingDeps);
      expect((await api.documentPages(leaseId)).map((p) => p.text).join(" ")).toContain("Riverside 12");
      // Its record goes up from here, without the file.
      await pass(desktop, remote, name, memory);
      expect(await api.cloudPlan()).toEqual({ upload: [], remove: [] });
    }
    expect(await firstRemote.list("edits")).toEqual([]);

    // Removed on the first: its file and the Import edit put back bring nothing back.
    on(first);
    await api.removeDocument(leaseId);
    await pass(first, firstRemote, "first", firstMemory);
    expect(await firstRemote.get("files", leaseId)).toBeNull();
    await firstRemote.put("files", leaseId, leaseFile);
    await firstRemote.put("edits", "add-lease-again", leaseImport);
    firstRemote.fetched.length = 0;
    expect((await pass(first, firstRemote, "first", firstMemory)).notes).toEqual([]);
    expect(await titleOn(first, leaseId)).toBeNull();
    expect(firstRemote.fetched.filter((blob) => blob.startsWith("files/"))).toEqual([]);
    await pass(second, secondRemote, "second", secondMemory);
    expect(await titleOn(second, leaseId)).toBe("Lease 2024");

    // A browser's Import edit whose file is not up yet; the first window is
    // closed before it comes, and opened again keeps only the failed blobs.
    const billId = randomUUID();
    await firstRemote.put(
      "edits",
      "add-bill",
      sealEdit(code, { op: "import", id: billId, fileName: "Water bill.txt" }),
    );
    expect((await pass(first, firstRemote, "first", firstMemory)).arrived).toEqual([]);
    expect(await firstRemote.list("acks")).toEqual([]);
    firstMemory = newMemory(firstMemory.failed);
    await firstRemote.put("files", billId, seal(code, "file", "Water bill, 31 EUR"));
    const bill = await pass(first, firstRemote, "first", firstMemory);
    expect(bill.arrived.map((d) => [d.id, d.title, d.fileName])).toEqual([[billId, "Water bill", "Water bill.txt"]]);
    expect(await firstRemote.list("acks")).toEqual(["add-bill.first"]);

    // Damaged blobs: a cut edit, an empty one, and a browser's file cut short.
    const scanId = randomUUID();
    const scanFile = seal(code, "file", "Scan of the meter, 4711 kWh");
    await firstRemote.put("edits", "cut", leaseImport.subarray(0, leaseImport.length - 1));
    await firstRemote.put("edits", "empty", new Uint8Array());
    await firstRemote.put("edits", "add-scan", sealEdit(code, { op: "import", id: scanId, fileName: "meter.txt" }));
    await firstRemote.put("files", scanId, scanFile.subarray(0, 40));
    // A desktop whose entry is dated in the year 275760 holds no edit back.
    await firstRemote.put("desktops", "ghost", new TextEncoder().encode("+275760-09-13T00:00:00.000Z"));
    // A reading with a fact on page -5 is refused whole.
    await firstRemote.put(
      "edits",
      "reading",
      sealEdit(code, {
        op: "reading",
        id: receipt!.id,
        method: "pdf",
        pages: ["Read in a browser"],
        title: "Invoice",
        docType: "invoice",
        area: "Money",
        folder: "Invoices",
        facts: [{ label: "Total", value: "42 EUR", page: -5 }],
      }),
    );
    firstRemote.fetched.length = 0;
    const applied = first.called.filter((c) => c === "cloud_apply" || c === "cloud_import").length;
    expect((await pass(first, firstRemote, "first", firstMemory)).notes.sort()).toEqual([
      "A change from the cloud was skipped: Unknown change: invalid value: integer `-5`, expected a page number of at least 1",
      "A change from the cloud wasn't applied: This item is damaged or was locked with another key.",
      "A change from the cloud wasn't applied: This item is damaged.",
      "A document from the cloud couldn't be added: This file is damaged or was changed outside Tessaly.",
    ]);
    expect(firstRemote.fetched.sort()).toEqual([
      "edits/add-scan",
      "edits/cut",
      "edits/empty",
      "edits/reading",
      `files/${scanId}`,
    ]);
    on(first);
    expect(await api.listFacts("pending")).toEqual([]);
    expect((await api.documentPages(receipt!.id)).map((p) => p.text).join(" ")).not.toContain("browser");

    // Told once, and not fetched again while they stay as they are; the
    // Import edit waits for its file, and only that small edit is read again.
    firstRemote.fetched.length = 0;
    const handed = first.called.filter((c) => c === "cloud_apply" || c === "cloud_import").length;
    expect(handed - applied).toBe(5);
    expect((await pass(first, firstRemote, "first", firstMemory)).notes).toEqual([]);
    expect(firstRemote.fetched).toEqual(["edits/add-scan"]);
    expect(first.called.filter((c) => c === "cloud_apply" || c === "cloud_import").length).toBe(handed + 1);

    // The browser's file put up whole is fetched and taken.
    await firstRemote.put("files", scanId, scanFile);
    const { arrived } = await pass(first, firstRemote, "first", firstMemory);
    expect(arrived.map((d) => [d.id, d.fileName])).toEqual([[scanId, "meter.txt"]]);

    // Applied on both desktops, the good edits leave the cloud, the ghost
    // notwithstanding; the damaged ones stay for nobody to read again.
    await pass(second, secondRemote, "second", secondMemory);
    expect((await firstRemote.list("edits")).sort()).toEqual(["cut", "empty"]);
  });
});
