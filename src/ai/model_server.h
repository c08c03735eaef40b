#pragma once
// The local model server: whether the `ollama` program is installed, starting
// it, and the computer's memory size (to pick a model that fits).
#include <cstdint>

#include "core/result.h"

namespace tessaly {

// Whole gibibytes of physical memory; 16 when the system does not say.
std::uint64_t memory_gibibytes();

// An executable `ollama` in an absolute PATH folder.
bool model_server_installed();

// Starts `ollama serve` detached in a session of its own and answers at
// once; the system's text when it cannot ("No such file or directory"
// without the program).
Status start_model_server();

}  // namespace tessaly
