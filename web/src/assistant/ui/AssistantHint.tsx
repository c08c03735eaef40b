// One line on a screen the assistant would fill, shown while it is off: what
// it would add there and where to turn it on. Everything on the screen still
// works by hand.
import type { ComponentChildren } from "preact";
import { navigate } from "../../shared/nav";
import { assistantOn } from "../passes/source";
import "./assistant.css";

export function AssistantHint(props: { children: ComponentChildren }) {
  if (assistantOn.value) return null;
  return (
    <p class="assistant-hint muted small" data-assistant-hint>
      {props.children} Turn the assistant on in{" "}
      <button type="button" class="button link small in-text" onClick={() => navigate({ screen: "settings" })}>
        Settings → Assistant
      </button>
      .
    </p>
  );
}
