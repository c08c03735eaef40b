// A locked library in the window: the recovery form, against the fake channel.
import { describe, expect, it } from "vitest";
import { useFake, waitFor } from "../../tests/fake";
import { $, click, mount, setUpWindow, text, type } from "../../tests/window";

setUpWindow();

describe("a locked library", () => {
  it("asks for the recovery key and shows why a key is refused", async () => {
    const fake = useFake({
      library_locked: () => true,
      recover_library: () =>
        Promise.reject("That recovery key doesn't open this library. Check each group of four and try again."),
    });
    await mount();
    expect(text()).toContain("Your library is locked");
    await type("#recovery-key", "  abcd-efgh ");
    await click("#unlock");
    await waitFor(() =>
      expect($(".error-line")?.textContent).toBe(
        "That recovery key doesn't open this library. Check each group of four and try again.",
      ),
    );
    expect(fake.called("recover_library")[0]!.args).toEqual({ code: "abcd-efgh" });
    // Nothing of the library is asked for while it is locked.
    expect(fake.called("list_documents")).toHaveLength(0);
  });
});
