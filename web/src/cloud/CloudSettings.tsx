// The cloud section of Settings: the person's own cloud project (four
// values from its console), signing in through the browser, connecting or
// joining the cloud library, and what syncs.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { errorText } from "../api/channel";
import { api } from "../api/commands";
import type { CloudAccount, WebConfig } from "../api/types";
import { Button, Confirm, ErrorLine, Field, Modal } from "../components/ui";
import { formatDateTime } from "../lib/format";
import { useAction } from "../lib/hooks";
import { noticeBoard } from "../shared/library";
import { statusText } from "./engine";
import { useAppState } from "../state";
import type { CloudUser } from "./remote";
import { CONFIG_FIELDS, cloudConfig, completeConfig, currentRemote, desktopId, saveConfig } from "./session";
import { connectLibrary, disconnect, joinLibrary, removeFromCloud, signInWithBrowser, type SignInWay } from "./signin";
import "./cloud.css";

const FIELD_LABELS: Record<keyof WebConfig, string> = {
  apiKey: "API key",
  authDomain: "Auth domain",
  projectId: "Project ID",
  appId: "App ID",
};

export function CloudSection() {
  const syncEngine = useAppState().sync;
  const account = useSignal<CloudAccount | null | undefined>(undefined);
  const editing = useSignal(false);
  const reload = () =>
    api.cloudAccount().then(
      (found) => (account.value = found),
      () => (account.value = null),
    );
  useEffect(() => void reload(), []);
  const config = cloudConfig.value;
  return (
    <section class="settings-section cloud-section" aria-labelledby="cloud-head" id="cloud">
      <h2 id="cloud-head">Cloud sync</h2>
      <p class="muted">
        Keep a sealed copy of your library in your own cloud project, and share it between your computers. Only
        encrypted bytes leave this computer: the cloud never sees a key, a file's contents or its text.
      </p>
      {!config || editing.value ? (
        <ProjectForm
          config={config}
          onDone={() => {
            editing.value = false;
            syncEngine.poke(0);
          }}
        />
      ) : (
        <>
          <p class="cloud-project">
            Project <span class="mono">{config.projectId}</span>{" "}
            <Button tone="link" onClick={() => (editing.value = true)}>
              Change…
            </Button>
          </p>
          {account.value === undefined ? null : (
            <Account
              account={account.value}
              config={config}
              reload={() => {
                void reload();
                syncEngine.poke(0);
              }}
            />
          )}
        </>
      )}
    </section>
  );
}

function ProjectForm(props: { config: WebConfig | null; onDone: () => void }) {
  const values = useSignal<Record<string, string>>({ ...(props.config ?? {}) });
  const action = useAction();
  const complete = completeConfig(values.value);
  return (
    <form
      class="cloud-project-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (complete) void action.run(async () => saveConfig(complete)).then((ok) => ok && props.onDone());
      }}
    >
      <ol class="cloud-guide muted">
        <li>Create a project in the cloud vendor's console, and add a web app to it.</li>
        <li>
          Turn on Google sign-in (or the e-mail link) under Authentication, and create the document database and
          storage.
        </li>
        <li>
          Deploy the security rules that come with Tessaly (firestore.rules and storage.rules), so each person reads and
          writes only their own data.
        </li>
        <li>Copy the four values of the web app's configuration here.</li>
      </ol>
      {CONFIG_FIELDS.map((field) => (
        <Field key={field} label={FIELD_LABELS[field]}>
          <input
            name={field}
            autocomplete="off"
            spellcheck={false}
            value={values.value[field] ?? ""}
            onInput={(e) => (values.value = { ...values.value, [field]: e.currentTarget.value })}
          />
        </Field>
      ))}
      <ErrorLine text={action.error} />
      <div class="row-actions">
        <Button tone="primary" type="submit" disabled={!complete} busy={action.busy}>
          Save project
        </Button>
        {props.config ? (
          <>
            <Button onClick={props.onDone}>Cancel</Button>
            <Button
              tone="quiet"
              onClick={() => void action.run(async () => saveConfig(null)).then((ok) => ok && props.onDone())}
            >
              Forget project
            </Button>
          </>
        ) : null}
      </div>
    </form>
  );
}

function Account(props: { account: CloudAccount | null; config: WebConfig; reload: () => void }) {
  const syncEngine = useAppState().sync;
  const status = syncEngine.status.value;
  const signingIn = useSignal(false);
  const joining = useSignal<{ user: CloudUser; check: Uint8Array } | null>(null);
  const confirming = useSignal<"disconnect" | "remove" | null>(null);
  const action = useAction();
  const account = props.account;

  const connect = (user: CloudUser) =>
    action.run(async () => {
      const remote = await currentRemote();
      if (!remote) return;
      const connection = await connectLibrary(remote, user);
      if (connection.kind === "join") joining.value = { user, check: connection.check };
      else {
        noticeBoard.show(
          connection.created ? "Your library is now your cloud library." : "Connected to your cloud library.",
          "success",
        );
        props.reload();
      }
    });

  // Signing in again also leads to joining when the cloud now holds another library.
  const needsSignIn =
    !account || status.kind === "signed-out" || status.kind === "other-account" || status.kind === "foreign-library";
  return (
    <>
      {account ? (
        <>
          <p>
            Connected as {account.email ?? account.uid}
            {account.syncedAt ? <span class="muted">, last synced {formatDateTime(account.syncedAt)}</span> : null}.
          </p>
          <p class={`cloud-status cloud-status-${status.kind}`} role="status">
            {statusText(status)}
          </p>
          <label class="switch">
            <input
              type="checkbox"
              checked={account.newDocuments}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                void action.run(async () => {
                  await api.cloudSetNewDocuments(on);
                  props.reload();
                });
              }}
            />
            <span>Keep new documents in the cloud too</span>
          </label>
        </>
      ) : (
        <p class="muted">This computer is not connected to your cloud library. Your library exists only here.</p>
      )}
      <div class="row-actions">
        {needsSignIn ? (
          <Button tone="primary" onClick={() => (signingIn.value = true)}>
            {account ? "Sign in again…" : "Sign in…"}
          </Button>
        ) : (
          <Button busy={status.kind === "syncing"} onClick={() => void syncEngine.runNow()}>
            Sync now
          </Button>
        )}
        {account ? (
          <>
            <Button tone="quiet" onClick={() => (confirming.value = "disconnect")}>
              Disconnect…
            </Button>
            <Button tone="quiet" onClick={() => (confirming.value = "remove")}>
              Remove from the cloud…
            </Button>
          </>
        ) : null}
      </div>
      <ErrorLine text={action.error} />
      {signingIn.value ? (
        <SignIn
          config={props.config}
          onCancel={() => (signingIn.value = false)}
          onSignedIn={(user) => {
            signingIn.value = false;
            void connect(user);
          }}
        />
      ) : null}
      {joining.value ? (
        <Join
          user={joining.value.user}
          check={joining.value.check}
          onCancel={() => {
            joining.value = null;
            void currentRemote().then((remote) => remote?.signOut());
          }}
        />
      ) : null}
      {confirming.value === "disconnect" ? (
        <Confirm
          title="Disconnect from the cloud?"
          text="This computer stops syncing and signs out. Your library here, and its copy in the cloud, stay as they are."
          confirm="Disconnect"
          busy={action.busy}
          error={action.error}
          onCancel={() => (confirming.value = null)}
          onConfirm={() =>
            void action
              .run(async () => disconnect(await currentRemote(), desktopId()))
              .then((ok) => {
                if (!ok) return;
                confirming.value = null;
                props.reload();
              })
          }
        />
      ) : null}
      {confirming.value === "remove" ? (
        <Confirm
          title="Remove your library from the cloud?"
          text="Every document, record and change waiting in your cloud project is deleted, and this computer disconnects. Your library here stays as it is; other computers keep their own copies."
          confirm="Remove from the cloud"
          busy={action.busy}
          error={action.error}
          onCancel={() => (confirming.value = null)}
          onConfirm={() =>
            void action
              .run(async () => {
                const remote = await currentRemote();
                if (!remote) throw new Error("Set your cloud project first.");
                await removeFromCloud(remote);
              })
              .then((ok) => {
                if (!ok) return;
                confirming.value = null;
                props.reload();
              })
          }
        />
      ) : null}
    </>
  );
}

function SignIn(props: { config: WebConfig; onCancel: () => void; onSignedIn: (user: CloudUser) => void }) {
  const email = useSignal("");
  const waiting = useSignal<SignInWay["kind"] | null>(null);
  const error = useSignal<string | null>(null);
  const cancel = useSignal<AbortController | null>(null);
  useEffect(() => () => cancel.peek()?.abort(), []);
  const start = async (way: SignInWay) => {
    const controller = new AbortController();
    cancel.value = controller;
    waiting.value = way.kind;
    error.value = null;
    try {
      const remote = await currentRemote();
      if (!remote) throw new Error("Set your cloud project first.");
      props.onSignedIn(await signInWithBrowser(props.config, remote, way, controller.signal));
    } catch (reason) {
      if (!controller.signal.aborted) error.value = errorText(reason);
    } finally {
      waiting.value = null;
      cancel.value = null;
    }
  };
  return (
    <Modal
      title="Sign in to your cloud project"
      onClose={() => {
        cancel.value?.abort();
        props.onCancel();
      }}
    >
      {waiting.value ? (
        <p class="modal-text" role="status">
          {waiting.value === "google"
            ? "Finish signing in in your browser, then come back here."
            : `Open the link sent to ${email.value} on this computer.`}
        </p>
      ) : (
        <>
          <p class="modal-text">Signing in happens in your web browser; Tessaly never sees your password.</p>
          <div class="row-actions">
            <Button tone="primary" onClick={() => void start({ kind: "google" })}>
              Continue with Google
            </Button>
          </div>
          <form
            class="inline-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (email.value.trim()) void start({ kind: "link", email: email.value.trim() });
            }}
          >
            <input
              type="email"
              aria-label="E-mail address"
              placeholder="Or get a sign-in link by e-mail"
              value={email.value}
              onInput={(e) => (email.value = e.currentTarget.value)}
            />
            <Button type="submit" disabled={!email.value.trim()}>
              Send link
            </Button>
          </form>
        </>
      )}
      <ErrorLine text={error.value} />
      <div class="modal-actions">
        <Button
          onClick={() => {
            cancel.value?.abort();
            props.onCancel();
          }}
        >
          Cancel
        </Button>
      </div>
    </Modal>
  );
}

function Join(props: { user: CloudUser; check: Uint8Array; onCancel: () => void }) {
  const code = useSignal("");
  const action = useAction();
  return (
    <Modal title="Join your cloud library" onClose={props.onCancel}>
      <p class="modal-text">
        Your cloud project already holds a library made on another computer. To share it, enter that library's recovery
        key.
      </p>
      <p class="modal-text cloud-warning">
        Joining re-keys the library on this computer with the cloud library's keys: every stored file is sealed again
        and Tessaly restarts. Your documents stay; a copy of the library from before is kept beside it.
      </p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void action.run(() => joinLibrary(code.value, props.check, props.user));
        }}
      >
        <Field label="Recovery key of the cloud library">
          <input
            class="mono"
            autocomplete="off"
            spellcheck={false}
            value={code.value}
            onInput={(e) => (code.value = e.currentTarget.value)}
          />
        </Field>
        <ErrorLine text={action.error} />
        <div class="modal-actions">
          <Button onClick={props.onCancel}>Cancel</Button>
          <Button tone="danger" type="submit" busy={action.busy} disabled={!code.value.trim()}>
            Join and restart
          </Button>
        </div>
      </form>
    </Modal>
  );
}
