// Settings: the recovery key on request, the gateway key masked, exporting everything.
import { describe, expect, it } from "vitest";
import { navigate } from "../shared/nav";
import { waitFor } from "../../tests/fake";
import { $$, click, library, mount, setUpWindow, text } from "../../tests/window";

setUpWindow();

describe("settings", () => {
  it("shows the recovery key only on request, never the gateway key in full, and exports everything", async () => {
    const fake = library({
      recovery_code: () => "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP-QRSA",
      get_secret: () => "sk-or-v1-0123456789abcdef",
      "plugin:autostart|is_enabled": () => false,
      "plugin:dialog|save": () => "/home/ada/library.zip",
      export_all: () => 12,
    });
    navigate({ screen: "settings" });
    await mount();
    expect(fake.called("recovery_code")).toHaveLength(0);
    await click("#show-recovery");
    await waitFor(() => expect($$("#recovery-key-text span")).toHaveLength(13));
    expect(text()).toContain("Write this key down");
    expect(text()).not.toContain("sk-or-v1-0123456789abcdef");
    expect(text()).toContain("••••••••cdef");

    await click("#export-all");
    await waitFor(() => expect(fake.called("export_all")[0]?.args).toEqual({ path: "/home/ada/library.zip" }));
    expect(
      $$(".notice")
        .map((n) => n.textContent)
        .join(),
    ).toContain("Exported 12 documents to /home/ada/library.zip.");
  });
});
