import { afterEach, describe, expect, it } from "vitest";
import { doc, useFake } from "../../tests/fake";
import { BOUNDS, characters, fitTo } from "./bounds";
import { setChannel } from "./channel";
import { api } from "./commands";
import { cutToBound } from "./fit";
import type { Contact, StoredEvent } from "./types";

afterEach(() => setChannel(null));

describe("values past the library's bounds", () => {
  it("are cut by characters, never inside a surrogate pair, ending with an ellipsis", () => {
    const faces = "😀".repeat(10);
    expect(characters(faces)).toBe(10);
    expect(fitTo(faces, 3)).toBe("😀😀😀");
    expect(cutToBound(faces, 10)).toBe(faces);
    expect(cutToBound(faces, 5)).toBe("😀😀😀😀…");
    expect(characters(cutToBound("é".repeat(50), 20))).toBe(20);
  });

  it("arrive in the lists cut to their bounds; ids and keys stay whole", async () => {
    const address = "Flat 4, 12 Mill Lane, ".repeat(500_000);
    const longId = "c".repeat(BOUNDS.id + 5);
    const contact: Contact = {
      id: longId,
      name: "Riverside Housing",
      kind: "organisation",
      role: null,
      category: "home",
      organisation: null,
      phone: "+44 20 7946 0000",
      email: null,
      address,
      idNumber: null,
      edited: true,
      mentions: [{ documentId: "d1", title: "T".repeat(BOUNDS.title * 3), pages: [1] }],
    };
    const event: StoredEvent = {
      id: "e1",
      title: "Meet ".repeat(1_000_000),
      date: "2099-06-01",
      time: null,
      place: null,
      kind: "appointment",
      documentId: null,
      notes: "Bring the lease",
    };
    useFake({
      list_contacts: () => [contact],
      list_events: () => [event],
      list_documents: () => [doc({ id: "d1", title: "Lease ".repeat(1000) })],
    });
    const [c] = await api.listContacts();
    expect(c!.address).toBe(address.slice(0, BOUNDS.address - 1) + "…");
    expect(c!.id).toBe(longId);
    expect(c!.phone).toBe("+44 20 7946 0000");
    expect(c!.mentions[0]!.title).toHaveLength(BOUNDS.title);
    const [e] = await api.listEvents();
    expect(e!.title).toHaveLength(BOUNDS.title);
    expect(e!.notes).toBe("Bring the lease");
    expect((await api.listDocuments())[0]!.title.endsWith("…")).toBe(true);
  });

  it("are cut before they are sent where the library would refuse them", async () => {
    const fake = useFake({ cloud_failed: () => null });
    await api.cloudFailed("d1", "Upload refused: ".repeat(1000));
    expect(characters(fake.called("cloud_failed")[0]!.args.error)).toBe(BOUNDS.syncError);
  });
});
