// The folder tree read for the sidebar and the filing forms: folders grouped
// into their areas, and what renaming or moving a folder would do.
import type { Folder } from "../api/types";

export interface Area {
  name: string;
  folders: Folder[];
  documents: number;
}

/** Folders grouped by area, in the order the library lists them. */
export function groupAreas(folders: readonly Folder[]): Area[] {
  const areas: Area[] = [];
  const byName = new Map<string, Area>();
  for (const folder of folders) {
    let area = byName.get(folder.area);
    if (!area) {
      area = { name: folder.area, folders: [], documents: 0 };
      byName.set(folder.area, area);
      areas.push(area);
    }
    area.folders.push(folder);
    area.documents += folder.documents;
  }
  return areas;
}

/** Letter case as the library ignores it in folder names and areas: ASCII only. */
function sameText(a: string, b: string): boolean {
  const lower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return lower(a) === lower(b);
}

/**
 * What saving the folder editor does, decided before anything changes. A
 * rename is refused by the library when the area already has a folder of
 * that name, and a move joins the folder with one of its own name in the new
 * area; so a new area and a new name together are done in the order that
 * gives what the person asked for, or refused with the reason.
 */
export type FolderPlan =
  | { kind: "nothing" }
  | { kind: "refused"; reason: string }
  | { kind: "change"; rename: string | null; move: string | null; renameFirst: boolean; joins: Folder | null };

export function planFolderChange(
  folder: Folder,
  nameInput: string,
  areaInput: string,
  folders: readonly Folder[],
): FolderPlan {
  const name = nameInput.trim();
  const area = areaInput.trim();
  if (!name) return { kind: "refused", reason: "Give the folder a name." };
  if (!area) return { kind: "refused", reason: "Choose an area." };
  const renaming = name !== folder.name;
  const moving = area !== folder.area;
  if (!renaming && !moving) return { kind: "nothing" };
  const others = folders.filter((f) => f.id !== folder.id);
  // The rename's test compares the area exactly; the move's look-up ignores case in both.
  const takenIn = (a: string, n: string) => others.find((f) => f.area === a && sameText(f.name, n)) ?? null;
  const joinIn = (a: string, n: string) => others.find((f) => sameText(f.area, a) && sameText(f.name, n)) ?? null;
  const quoted = (f: Folder) => `“${f.name}”`;

  if (!moving) {
    const taken = takenIn(folder.area, name);
    if (taken)
      return { kind: "refused", reason: `${folder.area} already has a folder ${quoted(taken)}. Choose another name.` };
    return { kind: "change", rename: name, move: null, renameFirst: true, joins: null };
  }
  if (!renaming)
    return { kind: "change", rename: null, move: area, renameFirst: false, joins: joinIn(area, folder.name) };

  // A new name and a new area. Moved first and renamed there, when the move
  // joins nothing; otherwise renamed where it is first, so that the move
  // joins the folder of the new name in the new area, if there is one.
  const target = joinIn(area, name);
  const joinsOnMove = joinIn(area, folder.name);
  if (!target && !joinsOnMove) return { kind: "change", rename: name, move: area, renameFirst: false, joins: null };
  const blocked = takenIn(folder.area, name);
  if (!blocked) return { kind: "change", rename: name, move: area, renameFirst: true, joins: target };
  if (target)
    return {
      kind: "refused",
      reason: `${folder.area} also has a folder ${quoted(blocked)}, so this folder cannot take that name to join ${target.area} › ${target.name}. Rename or move the other one first.`,
    };
  return {
    kind: "refused",
    reason: `${folder.area} already has a folder ${quoted(blocked)} and ${area} one called ${quoted(joinsOnMove!)}, so the folder cannot be renamed and moved in one step. Rename or move one of those first.`,
  };
}
