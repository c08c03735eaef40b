// The small pieces every screen is built from.
import { Fragment, type ComponentChildren, type JSX } from "preact";
import { createPortal } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import { excerptParts } from "../lib/excerpt";

export function Empty(props: { title: string; children?: ComponentChildren; action?: ComponentChildren }) {
  return (
    <div class="empty" role="status">
      <p class="empty-title">{props.title}</p>
      {props.children ? <p class="empty-text">{props.children}</p> : null}
      {props.action ? <div class="empty-action">{props.action}</div> : null}
    </div>
  );
}

export function ErrorLine(props: { text: string | null | undefined }) {
  if (!props.text) return null;
  return (
    <p class="error-line" role="alert">
      {props.text}
    </p>
  );
}

export function Loading(props: { text?: string }) {
  return (
    <div class="loading" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" />
      {props.text ?? "Loading…"}
    </div>
  );
}

/** A bar that fills as work is done; with no fraction it says only that work is going on. */
export function ProgressBar(props: { fraction: number | null; label: string }) {
  if (props.fraction === null)
    return (
      <div class="progress indeterminate" role="progressbar" aria-label={props.label} aria-valuetext="In progress">
        <div class="progress-fill" />
      </div>
    );
  const percent = Math.round(Math.max(0, Math.min(1, props.fraction)) * 100);
  return (
    <div
      class="progress"
      role="progressbar"
      aria-label={props.label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <div class="progress-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

/** Short facts in a line, with room around the dots between them. */
export function MetaLine(props: { parts: readonly (string | null | undefined)[] }) {
  const parts = props.parts.filter((p): p is string => Boolean(p));
  return (
    <span class="meta-line">
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 ? (
            <>
              {" "}
              <span class="meta-dot">·</span>{" "}
            </>
          ) : null}
          {part}
        </Fragment>
      ))}
    </span>
  );
}

/** An excerpt with its matched words marked. */
export function Excerpt(props: { snippet: string }) {
  return (
    <p class="excerpt">
      {excerptParts(props.snippet).map((part, i) => (part.marked ? <mark key={i}>{part.text}</mark> : part.text))}
    </p>
  );
}

export function Button(
  props: JSX.ButtonHTMLAttributes<HTMLButtonElement> & {
    tone?: "primary" | "danger" | "quiet" | "link";
    busy?: boolean;
  },
) {
  const { tone, busy, class: cls, children, disabled, ...rest } = props;
  return (
    <button
      type="button"
      {...rest}
      class={["button", tone ?? "", busy ? "busy" : "", typeof cls === "string" ? cls : ""].filter(Boolean).join(" ")}
      disabled={Boolean(disabled) || busy}
      aria-busy={busy ? "true" : undefined}
    >
      {busy ? <span class="spinner small" aria-hidden="true" /> : null}
      {children}
    </button>
  );
}

/** The window's element that dialogs are drawn in. */
export const OVERLAYS_ID = "overlays";

/**
 * A modal panel: focus moves into it, Escape closes it, and Tab stays
 * inside it until it closes; focus then goes back where it was.
 */
export function Modal(props: { title: string; onClose: () => void; children: ComponentChildren; wide?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("[autofocus], input, select, textarea, button");
    (first ?? box.current)?.focus();
    return () => before?.focus?.();
  }, []);
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      props.onClose();
    } else if (event.key === "Tab" && box.current) {
      const items = [
        ...box.current.querySelectorAll<HTMLElement>("input, select, textarea, button, [tabindex='0'], a[href]"),
      ].filter((el) => !el.hasAttribute("disabled"));
      if (items.length === 0) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };
  const panel = (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        class={`modal${props.wide ? " wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        ref={box}
        tabIndex={-1}
        onKeyDown={onKey}
      >
        <h2 class="modal-title">{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
  // Drawn in the window's overlays rather than where it is opened: a screen
  // holds its fixed boxes inside itself (see .screen). Without the window
  // (a component drawn on its own), where it is opened.
  const host = document.getElementById(OVERLAYS_ID);
  return host ? createPortal(panel, host) : panel;
}

/** Asks before something that cannot be undone. */
export function Confirm(props: {
  title: string;
  text: string;
  confirm: string;
  busy?: boolean;
  error?: string | null;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal title={props.title} onClose={props.onCancel}>
      <p class="modal-text">{props.text}</p>
      <ErrorLine text={props.error} />
      <div class="modal-actions">
        <Button onClick={props.onCancel} autoFocus>
          Cancel
        </Button>
        <Button tone="danger" busy={props.busy} onClick={props.onConfirm}>
          {props.confirm}
        </Button>
      </div>
    </Modal>
  );
}

/** A form's last line: its error, Cancel, and the button that submits it. */
export function FormActions(props: {
  error: string | null | undefined;
  busy: boolean;
  onCancel: () => void;
  submitId?: string;
  children: ComponentChildren;
}) {
  return (
    <>
      <ErrorLine text={props.error} />
      <div class="modal-actions">
        <Button onClick={props.onCancel}>Cancel</Button>
        <Button tone="primary" type="submit" busy={props.busy} id={props.submitId}>
          {props.children}
        </Button>
      </div>
    </>
  );
}

export function Field(props: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <label class="field">
      <span class="field-label">{props.label}</span>
      {props.children}
      {props.hint ? <span class="field-hint">{props.hint}</span> : null}
    </label>
  );
}

export function Tabs<T extends string>(props: {
  value: T;
  options: [T, string, number?][];
  onChange: (value: T) => void;
  label: string;
}) {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    const index = props.options.findIndex(([v]) => v === props.value);
    const next =
      props.options[(index + (event.key === "ArrowRight" ? 1 : props.options.length - 1)) % props.options.length];
    if (next) {
      props.onChange(next[0]);
      const target = (event.currentTarget as HTMLElement).querySelector<HTMLElement>(`[data-tab="${next[0]}"]`);
      target?.focus();
    }
  };
  return (
    <div class="tabs" role="tablist" aria-label={props.label} onKeyDown={onKey}>
      {props.options.map(([value, text, count]) => (
        <button
          type="button"
          role="tab"
          key={value}
          data-tab={value}
          aria-selected={value === props.value}
          tabIndex={value === props.value ? 0 : -1}
          class={value === props.value ? "tab selected" : "tab"}
          onClick={() => props.onChange(value)}
        >
          {text}
          {count ? <span class="count">{count}</span> : null}
        </button>
      ))}
    </div>
  );
}
