// @vitest-environment node
// Two desktops of one person, each a real tessaly-headless process with its
// own library, home and keyring, synced by the window's own sync pass
// through one shared cloud. The second joins with the first's recovery key;
// a picture imported on the first arrives on the second and is read there
// by text recognition; an edit sealed with the record key, as a browser
// would write it, is applied once on each. tests/e2e/CMakeLists.txt runs
// this with the programs named in the environment; a plain `vitest run`
// skips it.
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { randomBytes } from "node:crypto";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, it } from "vitest";
import { setChannel, type Channel, type EventMessage, type InvokeOptions } from "../api/channel";
import { api } from "../api/commands";
import type { Document } from "../api/types";
import { readAndSave } from "../reading/dispatcher";
import { MemoryCloud, MemoryRemote } from "./memory";
import { connectLibrary, joinLibrary } from "./signin";
import { newMemory, syncPass, type PassDeps } from "./sync";

const headless = process.env.TESSALY_HEADLESS;
const withKeyring = process.env.TESSALY_WITH_KEYRING;
const sealTool = process.env.TESSALY_SEAL_TOOL;
const fixtures = process.env.TESSALY_FIXTURES;
const CALL_MS = 30_000;

/** The headless shell's line protocol as the page's command channel. */
class Desktop implements Channel {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readyWaiters: (() => void)[] = [];
  private readies = 0;
  private next = 0;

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

/** What a browser holding the recovery key would seal with the record key. */
function sealEdit(code: string, edit: Record<string, unknown>): Uint8Array {
  const done = spawnSync(sealTool!, ["seal", "record", code], {
    input: JSON.stringify({ n: randomBytes(16).toString("hex"), ...edit }),
  });
  if (done.status !== 0) throw new Error(`cloud_seal_tool: ${done.stderr}`);
  return new Uint8Array(done.stdout);
}

const readingDeps = { api, openPdf: () => Promise.reject(new Error("no PDF here")) };

describe.skipIf(!headless || !withKeyring || !sealTool || !fixtures)("two desktops, one cloud library", () => {
  const root = mkdtempSync(join(tmpdir(), "tessaly-two-desktops-"));
  const desktops: Desktop[] = [];
  afterAll(async () => {
    setChannel(null);
    for (const d of desktops) await d.end();
    rmSync(root, { recursive: true, force: true });
  });

  it("join, share a document and read it, and apply an edit once on each", { timeout: 120_000 }, async () => {
    const cloud = new MemoryCloud();
    const ann = "ann|ann@example.com";
    const on = (desktop: Desktop) => setChannel(desktop);
    const pass = (desktop: Desktop, remote: MemoryRemote, name: string, arrived: Document[] = []) => {
      on(desktop);
      const deps: PassDeps = {
        api,
        remote,
        desktop: name,
        reread: () => {},
        imported: (documents) => arrived.push(...documents),
        changed: () => {},
        progress: () => {},
      };
      return syncPass(deps, newMemory());
    };

    // The first desktop: a picture of a receipt, read, then the library goes to the cloud.
    const first = new Desktop(join(root, "first"));
    desktops.push(first);
    await first.started(1);
    on(first);
    const code = await api.recoveryCode();
    copyFileSync(join(fixtures!, "text.png"), join(root, "receipt.png"));
    const [receipt] = (await api.importFiles([join(root, "receipt.png")])).added;
    await readAndSave(receipt!, readingDeps);
    const firstRemote = new MemoryRemote(cloud);
    const user = await firstRemote.signIn({ kind: "google", idToken: ann });
    expect(await connectLibrary(firstRemote, user)).toEqual({ kind: "connected", created: true });
    expect(await pass(first, firstRemote, "first")).toMatchObject({ kind: "done", failed: 0 });
    for (const shelf of ["files", "records"] as const) {
      const sealed = Buffer.from((await firstRemote.get(shelf, receipt!.id))!);
      expect(sealed.subarray(0, 4).toString()).toBe("TSLY");
      expect(sealed.includes("Invoice")).toBe(false);
    }

    // The second desktop finds a cloud library of other keys and joins it.
    const second = new Desktop(join(root, "second"));
    desktops.push(second);
    await second.started(1);
    on(second);
    const secondRemote = new MemoryRemote(cloud);
    await secondRemote.signIn({ kind: "google", idToken: ann });
    const connection = await connectLibrary(secondRemote, user);
    expect(connection.kind).toBe("join");
    if (connection.kind !== "join") return;
    void joinLibrary(code, connection.check, user).catch(() => {});
    await second.started(2);
    expect((await api.cloudAccount())?.uid).toBe(user.uid);
    expect(await api.cloudOpens(connection.check)).toBe(true);

    // The receipt arrives on the second and is read there.
    const arrived: Document[] = [];
    expect(await pass(second, secondRemote, "second", arrived)).toMatchObject({ kind: "done", again: true });
    expect(arrived.map((d) => [d.id, d.mime])).toEqual([[receipt!.id, "image/png"]]);
    await readAndSave(arrived[0]!, readingDeps);
    expect((await api.documentPages(receipt!.id)).map((p) => p.text).join(" ")).toContain("Invoice 4711");
    // Its record goes up from here too, without the file.
    expect(await pass(second, secondRemote, "second")).toMatchObject({ kind: "done", again: false });
    expect(await api.cloudPlan()).toEqual({ upload: [], remove: [] });

    // An edit from a browser, applied once on each desktop, then gone.
    await firstRemote.put(
      "edits",
      "rename",
      sealEdit(code, { op: "rename_document", id: receipt!.id, title: "Paid invoice" }),
    );
    await pass(first, firstRemote, "first");
    await pass(first, firstRemote, "first");
    expect(await firstRemote.list("edits")).toEqual(["rename"]);
    await pass(second, secondRemote, "second");
    expect(await firstRemote.list("edits")).toEqual([]);
    for (const desktop of [first, second]) {
      on(desktop);
      expect((await api.listDocuments()).find((d) => d.id === receipt!.id)?.title).toBe("Paid invoice");
    }
  });
});
