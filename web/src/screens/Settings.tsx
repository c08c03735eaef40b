// Settings: the recovery key, export, AI apps and their access, the
// assistant (its provider, model and gateway key), launch at log-in and the
// cloud account.
import { useEffect, useState } from "preact/hooks";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import { CloudSection } from "../cloud/CloudSettings";
import { autostart, dialog } from "../api/shell";
import type { AccessLevel, AiApp, McpClient } from "../api/types";
import { Button, Confirm, ErrorLine, Loading } from "../components/ui";
import { formatDateTime, plural } from "../lib/format";
import { useAction, useLoad } from "../lib/hooks";
import { noticeBoard } from "../shared/library";
import { AssistantSettings } from "../assistant/AssistantSettings";
import "./Settings.css";

export function SettingsScreen() {
  return (
    <section class="settings-screen" aria-labelledby="settings-title">
      <div class="screen-head">
        <div>
          <h1 id="settings-title">Settings</h1>
          <p class="muted">
            Your library stays on this computer, encrypted. These settings change how Tessaly works with it.
          </p>
        </div>
      </div>
      <RecoveryKey />
      <Export />
      <AiApps />
      <AssistantSettings />
      <StartAtLogin />
      <CloudSection />
    </section>
  );
}

function Section(props: { id: string; title: string; children: preact.ComponentChildren; text?: string }) {
  return (
    <section class="settings-section" aria-labelledby={`${props.id}-head`} id={props.id}>
      <h2 id={`${props.id}-head`}>{props.title}</h2>
      {props.text ? <p class="muted">{props.text}</p> : null}
      {props.children}
    </section>
  );
}

/** Groups of the recovery key, split for reading aloud or copying by hand. */
export function keyGroups(key: string): string[] {
  return key.split("-").filter(Boolean);
}

function RecoveryKey() {
  const [key, setKey] = useState<string | null>(null);
  const action = useAction();
  return (
    <Section id="recovery" title="Recovery key">
      <p class="muted">
        The recovery key is the only way back into your library if this computer loses its key, or to open it on another
        computer. Tessaly cannot show it to anyone else and cannot make a new one for you.
      </p>
      {key ? (
        <div class="recovery-box">
          <p class="warning" role="alert">
            Write this key down on paper and keep it somewhere safe. Anyone who has it can open your library.
          </p>
          <p class="recovery-key" id="recovery-key-text" aria-label="Recovery key">
            {keyGroups(key).map((group, i) => (
              <span key={i}>{group}</span>
            ))}
          </p>
          <Button onClick={() => setKey(null)}>Hide the key</Button>
        </div>
      ) : (
        <Button
          id="show-recovery"
          busy={action.busy}
          onClick={() => action.run(async () => setKey(await api.recoveryCode()))}
        >
          Show the recovery key
        </Button>
      )}
      <ErrorLine text={action.error} />
    </Section>
  );
}

function Export() {
  const action = useAction();
  const exportAll = () =>
    action.run(async () => {
      const path = await dialog.save("Export your whole library", "Tessaly library.zip", [
        { name: "Zip files", extensions: ["zip"] },
      ]);
      if (!path) return;
      const working = noticeBoard.show("Exporting your library…", "info", 60_000);
      try {
        const count = await api.exportAll(path);
        noticeBoard.show(`Exported ${plural(count, "document")} to ${path}.`, "success");
      } finally {
        noticeBoard.dismiss(working);
      }
    });
  return (
    <Section
      id="export"
      title="Export"
      text="A zip file of your documents as they are, in folders named after their areas and folders. The zip is not encrypted."
    >
      <div class="row-actions">
        <Button id="export-all" busy={action.busy} onClick={exportAll}>
          Export everything…
        </Button>
        <span class="muted small">To export some documents only, select them in the document list.</span>
      </div>
      <ErrorLine text={action.error} />
    </Section>
  );
}

/** Each level, its name and exactly what an app at that level gets. */
const LEVELS: [AccessLevel, string, string][] = [
  ["off", "Nothing", "It gets nothing from your library."],
  [
    "facts",
    "Overview, masked",
    "Only the overview: your documents, events with their dates and the people in your papers; fact values, phone numbers, e-mail and postal addresses and id numbers show at most their last four letters or digits.",
  ],
  [
    "search",
    "Overview and full text",
    "The masked overview, and it can also search and read the full text of every page, unmasked.",
  ],
];

function AiApps() {
  const apps = useLoad(() => api.listAiApps(), []);
  const setup = useLoad(() => api.mcpSetup(), []);
  const action = useAction();
  const [forgetting, setForgetting] = useState<AiApp | null>(null);
  const connect = (app: McpClient, on: boolean) =>
    action.run(async () => {
      await api.connectApp(app, on);
      setup.reload();
    });
  return (
    <Section
      id="ai"
      title="AI apps"
      text="AI assistants on this computer can ask your library questions. You decide how much each one may see."
    >
      {setup.data ? (
        <div class="connections">
          {(
            [
              ["claude-desktop", "Claude Desktop", setup.data.claudeDesktop],
              ["cursor", "Cursor", setup.data.cursor],
            ] as const
          ).map(([id, name, on]) => (
            <label key={id} class="switch">
              <input
                type="checkbox"
                checked={on}
                disabled={!setup.data!.server}
                onChange={(e) => void connect(id, e.currentTarget.checked)}
              />
              <span>Let {name} reach Tessaly</span>
            </label>
          ))}
          {!setup.data.server ? (
            <p class="muted small">
              The connector program is not installed beside Tessaly, so apps cannot be connected.
            </p>
          ) : null}
          {setup.data.bridge ? (
            <p class="error-line small">
              The library's socket for AI apps is not open: {setup.data.bridge.replace(/^MCP socket: /, "")}.
            </p>
          ) : null}
        </div>
      ) : (
        <ErrorLine text={setup.error} />
      )}
      {apps.loading && !apps.data ? <Loading /> : null}
      {apps.data?.length === 0 ? <p class="muted">No AI app has asked for your library yet.</p> : null}
      {apps.data && apps.data.length > 0 ? (
        <table class="table">
          <thead>
            <tr>
              <th scope="col">App</th>
              <th scope="col">May see</th>
              <th scope="col">Last asked</th>
              <th scope="col">
                <span class="visually-hidden">Forget</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {apps.data.map((app) => (
              <tr key={app.name}>
                <td>{app.name || "(no name)"}</td>
                <td>
                  <select
                    aria-label={`What ${app.name} may see`}
                    value={app.level}
                    onChange={(e) => {
                      const level = e.currentTarget.value as AccessLevel;
                      void action.run(async () => {
                        await api.setAiAppLevel(app.name, level);
                        apps.reload();
                      });
                    }}
                  >
                    {LEVELS.map(([v, t]) => (
                      <option key={v} value={v}>
                        {t}
                      </option>
                    ))}
                  </select>
                </td>
                <td class="muted">
                  {app.lastUsed ? `${formatDateTime(app.lastUsed)} (${plural(app.calls, "time")})` : "Never"}
                </td>
                <td>
                  <Button tone="quiet" onClick={() => setForgetting(app)}>
                    Forget
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <ErrorLine text={apps.error} />
      )}
      {apps.data ? (
        <dl class="level-notes small">
          {LEVELS.map(([v, t, what]) => (
            <div key={v} data-level={v}>
              <dt>{t}</dt>
              <dd class="muted">{what}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      <ErrorLine text={action.error} />
      {forgetting ? (
        <Confirm
          title={`Forget ${forgetting.name}?`}
          text={`It is taken off this list. If it asks again it comes back with the level “${LEVELS.find(([v]) => v === "facts")![1]}”.`}
          confirm="Forget"
          busy={action.busy}
          onCancel={() => setForgetting(null)}
          onConfirm={async () => {
            if (await action.run(() => api.removeAiApp(forgetting.name))) {
              setForgetting(null);
              apps.reload();
            }
          }}
        />
      ) : null}
    </Section>
  );
}

function StartAtLogin() {
  const enabled = useLoad(() => autostart.isEnabled(), []);
  // What the person chose here, once the switch has been turned.
  const [chosen, setChosen] = useState<boolean | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const on = chosen ?? enabled.data ?? null;
  return (
    <Section id="login" title="Start at log-in">
      <label class="switch">
        <input
          type="checkbox"
          checked={on ?? false}
          disabled={on === null}
          onChange={async (e) => {
            const want = e.currentTarget.checked;
            try {
              await (want ? autostart.enable() : autostart.disable());
              setChosen(want);
              setFailed(null);
            } catch (err) {
              setFailed(errorText(err));
            }
          }}
        />
        <span>Start Tessaly when you log in</span>
      </label>
      <ErrorLine text={failed ?? enabled.error} />
    </Section>
  );
}
