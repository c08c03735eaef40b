#pragma once
// What people and planning add to the library schema. The tables and columns
// stay as they are; the additions only make the look-ups of merging and the
// removal of a document's mentions independent of the library's size.
#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

// The e-mail index, the index of mentions by document and the contact name
// keys (people/contact_names.h). Safe to run at every start, after the schema.
Status ensure_people_store(Connection& conn);

}  // namespace tessaly
