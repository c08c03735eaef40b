/*
 * Hands back this module's schema additions, a single entry: ensure_document_store.
 */
#include "commands/schema_additions.h"

#include "documents/pages.h"

namespace tessaly {

std::vector<SchemaAddition> module_schema_additions() {
  return {
      ensure_document_store,
  };
}

}  // namespace tessaly
