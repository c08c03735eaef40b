// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { api, call, type CommandName } from "./commands";
import { CommandError, errorText, setChannel } from "./channel";
import { useFake } from "../../tests/fake";

afterEach(() => setChannel(null));

describe("the command client", () => {
  it("sends arguments under the keys the native side reads", async () => {
    const fake = useFake({
      save_filing: () => null,
      settle_fact: () => null,
      set_label: () => null,
      search: () => [],
      cloud_apply: () => ({ kind: "done" }),
      replace_auto_labels: () => null,
    });
    await api.saveFiling({
      id: "d",
      title: "T",
      area: "Home",
      docType: "lease",
      facts: [{ label: "Rent", value: "900", page: 2 }],
    });
    await api.settleFact("f", "approved");
    await api.settleFact("f", "approved", "1200");
    await api.setLabel("d", "review");
    await api.search("tax 2023");
    await api.cloudApply(new Uint8Array([0, 255]));
    await api.replaceAutoLabels(["expired"], [{ documentId: "d", kind: "expired" }]);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        "save_filing",
        { id: "d", title: "T", area: "Home", docType: "lease", facts: [{ label: "Rent", value: "900", page: 2 }] },
      ],
      // An absent optional value is left out, not sent as null.
      ["settle_fact", { id: "f", status: "approved" }],
      ["settle_fact", { id: "f", status: "approved", value: "1200" }],
      ["set_label", { documentId: "d", kind: "review" }],
      ["search", { query: "tax 2023", any: false }],
      // Byte lists travel as arrays of numbers.
      ["cloud_apply", { sealed: [0, 255] }],
      ["replace_auto_labels", { kinds: ["expired"], labels: [{ documentId: "d", kind: "expired" }] }],
    ]);
  });

  it("hands raw results over as bytes and sends raw bodies as bytes", async () => {
    const fake = useFake({
      document_bytes: () => new Uint8Array([1, 2, 3]).buffer,
      cloud_check: () => new Uint8Array([9]).buffer,
      ocr_image: (body) => `got ${body.length} bytes`,
      cloud_import: () => null,
    });
    const bytes = await api.documentBytes("d");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 3]);
    expect([...(await api.cloudCheck())]).toEqual([9]);
    expect(await api.ocrImage(new Uint8Array([7, 7]))).toBe("got 2 bytes");
    await api.cloudImport(new Uint8Array([1]), "id-1", "Straße.pdf");
    const imported = fake.called("cloud_import")[0]!;
    expect(imported.args).toBeInstanceOf(Uint8Array);
    // The file name travels as the hexadecimal of its UTF-8 bytes.
    expect(imported.headers).toEqual({ "x-tessaly-id": "id-1", "x-tessaly-name": "53747261c39f652e706466" });
  });

  it("keeps the native error text", async () => {
    useFake({ rename_document: () => Promise.reject("Give the document a name.") });
    const refused = await api.renameDocument("d", " ").catch((e) => e);
    expect(refused).toBeInstanceOf(CommandError);
    expect(refused.message).toBe("Give the document a name.");
    expect(refused.command).toBe("rename_document");
    expect(errorText(refused)).toBe("Give the document a name.");
  });

  it("refuses to run without the shell's channel", async () => {
    setChannel(null);
    const name: CommandName = "library_locked";
    await expect(call(name, {} as never)).rejects.toThrow("command channel is not available");
  });
});
