// Starts the cloud vendor's Auth emulator (Node only, no Java) on a free
// loopback port, runs the window's vendor-client sign-in tests against it,
// and stops it. The emulator runs with a throwaway HOME and a demo project,
// so it reaches no real project and leaves nothing behind.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "..", "web");
const firebase = join(here, "node_modules", ".bin", "firebase");

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function ready(address, child, limitMs = 60_000) {
  const until = Date.now() + limitMs;
  while (Date.now() < until) {
    if (child.exitCode !== null)
      throw new Error(`the emulator ended with status ${child.exitCode}`);
    try {
      const answer = await fetch(
        `http://${address}/emulator/v1/projects/demo-tessaly/config`,
      );
      if (answer.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error("the emulator did not start in time");
}

const home = mkdtempSync(join(tmpdir(), "tessaly-auth-emulator-"));
const port = await freePort();
const address = `127.0.0.1:${port}`;
writeFileSync(
  join(home, "firebase.json"),
  JSON.stringify({
    emulators: {
      auth: { host: "127.0.0.1", port },
      ui: { enabled: false },
      singleProjectMode: true,
    },
  }),
);
const quiet = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, ".config"),
  NO_UPDATE_NOTIFIER: "1",
  CI: "1",
};
const emulator = spawn(
  firebase,
  [
    "emulators:start",
    "--only",
    "auth",
    "--project",
    "demo-tessaly",
    "--config",
    join(home, "firebase.json"),
  ],
  { cwd: home, env: quiet, stdio: ["ignore", "pipe", "pipe"] },
);
let log = "";
emulator.stdout.on("data", (d) => (log += d));
emulator.stderr.on("data", (d) => (log += d));

let status = 1;
try {
  await ready(address, emulator);
  const tests = spawn(
    join(web, "node_modules", ".bin", "vitest"),
    [
      "run",
      "src/cloud/vendor.emulator.test.ts",
      "src/cloud/vendor.kept.emulator.test.ts",
    ],
    {
      cwd: web,
      env: { ...process.env, TESSALY_AUTH_EMULATOR: address },
      stdio: "inherit",
    },
  );
  status = await new Promise((resolve) =>
    tests.on("exit", (code) => resolve(code ?? 1)),
  );
} catch (error) {
  console.error(`auth emulator: ${error.message}\n${log}`);
} finally {
  const ended = new Promise((resolve) => emulator.once("exit", resolve));
  emulator.kill("SIGINT");
  const stop = setTimeout(() => emulator.kill("SIGKILL"), 10_000);
  await ended;
  clearTimeout(stop);
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);
