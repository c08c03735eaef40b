// @vitest-environment node
// How a document's status is named.
import { describe, expect, it } from "vitest";
import { documentStatus, statusName } from "./format";

describe("a reading that finds no text", () => {
  it.each([
    [{ status: "read", pageCount: 0 }, false, "No text found"],
    [{ status: "read", pageCount: 3 }, true, "No text found"],
    [{ status: "read", pageCount: 3 }, false, "Read"],
    [{ status: "filed", pageCount: 0 }, false, "Described"],
    [{ status: "new", pageCount: null }, true, "Not read"],
  ])("%j (no pages seen: %s) is %s", (document, textless, name) => {
    expect(statusName(documentStatus(document, textless))).toBe(name);
  });
});
