// Each window's state is its own: a state that was disposed (a test's, a
// closed window's) no longer answers the library's changes, so it makes no
// calls on the channel of the window after it.
import { afterEach, expect, it } from "vitest";
import { setChannel } from "./api/channel";
import { createAppState } from "./createAppState";
import { libraryChanges } from "./shared/library";
import { quiet, useFake } from "../tests/fake";

afterEach(() => setChannel(null));

it("follows the library's changes until it is disposed", async () => {
  const fake = useFake({ list_folders: () => [] });
  const gone = createAppState();
  const open = createAppState();
  gone.dispose();
  libraryChanges.notify();
  await quiet();
  // Only the open window's folder tree loads again.
  expect(fake.called("list_folders")).toHaveLength(1);
  open.dispose();
  libraryChanges.notify();
  await quiet();
  expect(fake.called("list_folders")).toHaveLength(1);
});
