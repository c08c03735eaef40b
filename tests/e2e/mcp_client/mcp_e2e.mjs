// tessaly-mcp end to end: the real application (tessaly-headless) on a
// temporary library, and the official MCP TypeScript SDK client starting
// tessaly-mcp over stdio, as an AI client would.
//
//   node mcp_e2e.mjs /path/to/tessaly-headless /path/to/tessaly-mcp
//
// Run inside tests/secrets/with_keyring.sh (the application keeps its key in
// a Secret Service).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { createConnection } from "node:net";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [headlessProgram, mcpProgram] = process.argv.slice(2);
const TIMEOUT_MS = 20000;
const NOT_RUNNING =
  "Tessaly isn't answering: it is not running, or its library is locked. Open Tessaly, unlock the library if it asks, and try again.";

// The application over its line protocol: one call a line, replies by id.
class Host {
  constructor(env) {
    this.proc = spawn(headlessProgram, [], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.waiting = [];
    this.lines = [];
    createInterface({ input: this.proc.stdout }).on("line", (text) => {
      const next = this.waiting.shift();
      if (next) next(JSON.parse(text));
      else this.lines.push(JSON.parse(text));
    });
    this.nextId = 0;
    this.exited = new Promise((resolve) => this.proc.on("exit", (code) => resolve(code)));
  }
  line() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("tessaly-headless wrote nothing")), TIMEOUT_MS);
      this.waiting.push((value) => {
        clearTimeout(timer);
        resolve(value);
      });
    });
  }
  async ok(cmd, args = {}) {
    const id = ++this.nextId;
    this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    const reply = await this.line();
    assert.equal(reply.id, id);
    assert.ok("ok" in reply, `${cmd} failed: ${JSON.stringify(reply)}`);
    return reply.ok;
  }
  async finish() {
    this.proc.stdin.end();
    assert.equal(await this.exited, 0, "tessaly-headless exit status");
  }
}

function text(result) {
  return result.content.map((block) => block.text).join("");
}

// Everything the bridge answers to one request written raw to its socket.
function bridgeExchange(socket, request) {
  return new Promise((resolve, reject) => {
    let reply = "";
    const connection = createConnection(socket, () => connection.end(request));
    connection.setEncoding("utf8");
    connection.on("data", (chunk) => { reply += chunk; });
    connection.on("end", () => resolve(reply));
    connection.on("error", reject);
  });
}

const root = mkdtempSync(join(tmpdir(), "tessaly-mcp-e2e-"));
const library = join(root, "library");
// tessaly-mcp gets only what a client would give it, plus the library folder.
const env = { ...process.env, TESSALY_DIR: library };
const host = new Host(env);
let client;
try {
  assert.deepEqual(await host.line(), { ready: true, locked: false });
  const socket = join(library, "mcp.sock");
  assert.ok(statSync(socket).isSocket());
  assert.equal(statSync(socket).mode & 0o777, 0o600);

  // One line of 200,000 nested arrays is refused, and the application goes
  // on serving both the bridge and its commands.
  const deep = "[".repeat(200000) + "]".repeat(200000) + "\n";
  assert.equal(await bridgeExchange(socket, deep), '{"error":"Unknown request."}\n');
  assert.equal(await bridgeExchange(socket, '{"method":"snapshot"}\n'),
    '{"ok":{"contacts":[],"documents":[],"events":[],"facts":[]}}\n');
  assert.deepEqual(await host.ok("list_ai_apps"), []);

  // A library with one read and filed document and an approved fact.
  const paper = join(root, "tax-2023.txt");
  writeFileSync(paper, "Income tax return 2023\n");
  const doc = (await host.ok("import_files", { paths: [paper] })).added[0];
  await host.ok("save_reading", {
    id: doc.id,
    pages: ["Income tax return for 2023, Müller", "Refund of tax to IBAN DE89 3704 0044 0532 0130 00"],
    method: "text",
  });
  await host.ok("save_filing", {
    id: doc.id, title: "Tax return 2023", area: "Money", docType: "tax",
    facts: [{ label: "IBAN", value: "DE89 3704 0044 0532 0130 00", page: 2 }],
  });
  const fact = (await host.ok("list_facts", { status: "pending" }))[0];
  await host.ok("settle_fact", { id: fact.id, status: "approved" });

  client = new Client({ name: "e2e-client", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: mcpProgram, env, stderr: "inherit" }));
  assert.equal(client.getServerVersion().name, "tessaly");

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), ["library_overview", "read_page", "search_library"]);

  // Said hello once initialised: registered with the default level.
  let apps = await host.ok("list_ai_apps");
  assert.deepEqual(apps.map((a) => [a.name, a.level, a.calls]), [["e2e-client", "facts", 1]]);

  // "facts": the overview, masked; no search.
  const overview = await client.callTool({ name: "library_overview", arguments: {} });
  assert.ok(!overview.isError, text(overview));
  assert.equal(overview.structuredContent.documents[0].title, "Tax return 2023");
  assert.equal(overview.structuredContent.facts[0].value, "•••• •••• •••• •••• ••30 00");
  assert.deepEqual(JSON.parse(text(overview)), overview.structuredContent);
  const refused = await client.callTool({ name: "search_library", arguments: { query: "tax" } });
  assert.equal(refused.isError, true);
  assert.match(text(refused), /only library_overview/);

  // The level changed in the application applies from the next call on.
  await host.ok("set_ai_app_level", { name: "e2e-client", level: "search" });
  const found = await client.callTool({ name: "search_library", arguments: { query: "müller refund" } });
  assert.ok(!found.isError, text(found));
  const hits = found.structuredContent.hits;
  assert.deepEqual(hits.map((h) => h.page).sort(), [1, 2]);
  assert.ok(hits.every((h) => h.documentId === doc.id && h.title === "Tax return 2023"));
  const page = await client.callTool({ name: "read_page", arguments: { documentId: doc.id, page: 2 } });
  assert.deepEqual(page.structuredContent,
    { documentId: doc.id, page: 2, text: "Refund of tax to IBAN DE89 3704 0044 0532 0130 00" });
  const noPage = await client.callTool({ name: "read_page", arguments: { documentId: doc.id, page: 9 } });
  assert.equal(noPage.isError, true);

  // "off": nothing at all.
  await host.ok("set_ai_app_level", { name: "e2e-client", level: "off" });
  const off = await client.callTool({ name: "library_overview", arguments: {} });
  assert.equal(off.isError, true);
  assert.match(text(off), /none of its tools/);

  apps = await host.ok("list_ai_apps");
  assert.equal(apps[0].calls, 7, "one hello at start and one per call");

  // The application ends: its socket goes, and the client is told why.
  await host.finish();
  assert.ok(!existsSync(socket));
  const gone = await client.callTool({ name: "library_overview", arguments: {} });
  assert.equal(gone.isError, true);
  assert.equal(text(gone), NOT_RUNNING);
  await client.ping();

  console.log("tessaly-mcp end to end: ok");
} finally {
  if (client) await client.close().catch(() => {});
  if (host.proc.exitCode === null) host.proc.kill();
  rmSync(root, { recursive: true, force: true });
}
