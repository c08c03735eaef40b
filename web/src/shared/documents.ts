// The documents the window last saw, by id, so a document opens at once;
// it is filled by every listing and brought up to date after each change.
import { api } from "../api/commands";
import type { Document } from "../api/types";

const known = new Map<string, Document>();

export const documentCache = {
  get: (id: string): Document | undefined => known.get(id),
  putAll(documents: readonly Document[]): void {
    known.clear();
    for (const doc of documents) known.set(doc.id, doc);
  },
  put(doc: Document): void {
    known.set(doc.id, doc);
  },
  forget(id: string): void {
    known.delete(id);
  },
  all: (): Document[] => [...known.values()],
};

/** The document as the library has it now, or null when it is gone. */
export async function freshDocument(id: string): Promise<Document | null> {
  const documents = await api.listDocuments();
  documentCache.putAll(documents);
  return documentCache.get(id) ?? null;
}
