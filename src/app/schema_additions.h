#pragma once
// Every module's additions to the library schema, in the order they run at
// each open. A module with indexes or side tables of its own adds one line.
#include <vector>

#include "store/library.h"

namespace tessaly {

std::vector<SchemaAddition> module_schema_additions();

}  // namespace tessaly
