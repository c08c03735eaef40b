#pragma once
// The text rules live in core, where the readers reach them too.
#include "core/text.h"
