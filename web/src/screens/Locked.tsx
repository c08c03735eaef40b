// The library is there but this computer has no key for it: the recovery
// key opens it again, and Tessaly restarts with it open.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api/commands";
import { errorText } from "../api/channel";
import { Button, ErrorLine } from "../components/ui";
import "./Locked.css";

export function LockedScreen() {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      // When the key fits, Tessaly restarts with the library open and this
      // call is never answered; when there is nothing locked it answers null.
      setWaiting(true);
      await api.recoverLibrary(code.trim());
      setWaiting(false);
      location.reload();
    } catch (e) {
      setWaiting(false);
      setError(errorText(e));
      input.current?.focus();
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="card locked" aria-labelledby="locked-title">
      <div class="lock-mark" aria-hidden="true" />
      <h1 id="locked-title">Your library is locked</h1>
      <p class="muted">
        This computer has no key for the library in this folder. Enter the recovery key you wrote down when you set
        Tessaly up. The library opens again and Tessaly restarts.
      </p>
      <form onSubmit={submit} autocomplete="off">
        <label class="field">
          <span class="field-label">Recovery key</span>
          <input
            ref={input}
            id="recovery-key"
            class="key"
            spellcheck={false}
            autocapitalize="characters"
            placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
            required
            aria-describedby="recovery-help"
          />
          <span class="field-hint" id="recovery-help">
            13 groups of four letters and digits. Spaces and dashes do not matter.
          </span>
        </label>
        <ErrorLine text={error} />
        {waiting && busy ? (
          <p class="muted" role="status">
            Checking the recovery key…
          </p>
        ) : null}
        <div class="actions">
          <Button tone="primary" type="submit" busy={busy} id="unlock">
            Unlock the library
          </Button>
        </div>
      </form>
    </section>
  );
}
