// The date field's month picker, inside a form's dialog.
import { render } from "preact";
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { DateField } from "./DateField";
import { Modal } from "./ui";

describe("the date field", () => {
  it("picks a day from its month, and Escape closes the month, not the form", async () => {
    const root = document.createElement("div");
    document.body.append(root);
    let closed = 0;
    function Form() {
      const [text, setText] = useState("14/12/2026");
      return (
        <Modal title="Add" onClose={() => closed++}>
          <DateField id="when" label="Date" text={text} onText={setText} />
        </Modal>
      );
    }
    await act(() => render(<Form />, root));
    const pick = root.querySelector<HTMLElement>(".date-pick")!;
    await act(() => pick.click());
    // The month shown is the month of the date in the field.
    expect(root.querySelector(".month-title")?.textContent).toBe("December 2026");
    expect(root.querySelector(".day.chosen")?.textContent).toBe("14");
    await act(() => void pick.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(root.querySelector(".month-picker")).toBeNull();
    expect(closed).toBe(0);
    await act(() => pick.click());
    await act(() => root.querySelector<HTMLElement>("[aria-label='Month after']")!.click());
    await act(() => root.querySelector<HTMLElement>("[aria-label='3 Jan 2027']")!.click());
    expect(root.querySelector<HTMLInputElement>("#when")!.value).toBe("3 Jan 2027");
    expect(root.querySelector(".month-picker")).toBeNull();
    render(null, root);
    root.remove();
  });
});
