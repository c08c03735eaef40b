/*
 * Reads physical memory through sysconf, and finds or starts the ollama program through the path
 * search and detached spawn helpers.
 */
#include "ai/model_server.h"

#include <unistd.h>

#include <cerrno>

#include "core/process.h"

namespace tessaly {

std::uint64_t memory_gibibytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 16;
  // Shifting by 30 keeps whole gibibytes: 4194304 pages of 4096 bytes are 17179869184 bytes,
  // giving 16.
  return (static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)) >> 30;
}

bool model_server_installed() { return find_on_path("ollama").has_value(); }

Status start_model_server() {
  auto program = find_on_path("ollama");
  if (!program) return fail(errno_error(ENOENT));
  return spawn_detached(*program, {"ollama", "serve"});
}

}  // namespace tessaly
