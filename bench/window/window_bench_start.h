#pragma once
// The start shared by the benchmarks in the real window: each runs itself
// again under a virtual display, a private bus and a throwaway keyring,
// then starts the recognition server as the application does and opens GTK
// and a library folder of its own.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "readers/recognition/recognition_server.h"

namespace tessaly::window_bench {

// The bench's own temporary folder, with TESSALY_DIR set to its "library",
// once it runs under the virtual display; nothing when it could not start
// (the reason is on standard error). The first run never returns: it becomes
// the run under the display.
inline std::optional<std::filesystem::path> start(int& argc, char**& argv) {
  namespace fs = std::filesystem;
  if (!std::getenv("TESSALY_BENCH_INNER")) {
    setenv("TESSALY_BENCH_INNER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string keyring = TESSALY_SOURCE_DIR "/tests/secrets/with_keyring.sh";
    std::vector<const char*> args{keyring.c_str(),          "xvfb-run",   "-a",   "-s",
                                  "-screen 0 1600x1000x24", self.c_str(), nullptr};
    execv(keyring.c_str(), const_cast<char* const*>(args.data()));
    std::perror("bench: cannot start under a virtual display");
    return std::nullopt;
  }
  // As the application starts: text is recognised in a server forked while
  // the process has one thread, not by engines in the window's own process.
  (void)start_recognition_server();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return std::nullopt;
  }
  std::string pattern = (fs::temp_directory_path() / "tessaly-web-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("bench: no temporary folder");
    return std::nullopt;
  }
  fs::path root = pattern;
  setenv("TESSALY_DIR", (root / "library").c_str(), 1);
  return root;
}

}  // namespace tessaly::window_bench
