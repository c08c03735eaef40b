/*
 * Collects the document, people and cloud stores' schema set-up functions into one list, documents
 * first.
 */
#include "app/schema_additions.h"

#include "cloud/pending_imports.h"
#include "documents/pages.h"
#include "people/people_store.h"

namespace tessaly {

std::vector<SchemaAddition> module_schema_additions() {
  return {
      ensure_document_store,
      ensure_people_store,
      ensure_cloud_store,
  };
}

}  // namespace tessaly
