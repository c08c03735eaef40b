// Fuzz target: an AI client's settings file as it may be found on disk, read
// and rewritten as connect_app does. Whatever the bytes, the entry is written
// or a reason given, the file is left alone on a refusal, and a rewrite of
// the rewritten file changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ai/client_settings.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void broken() { __builtin_trap(); }

const fs::path& settings_file() {
  static const fs::path file = [] {
    char name[] = "/tmp/client_settings_fuzz.XXXXXX";
    if (!::mkdtemp(name)) broken();
    ::setenv("HOME", name, 1);
    static const fs::path home = name;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(home, ignored);
    });
    fs::create_directories(fs::path(name) / ".cursor");
    return fs::path(name) / ".cursor" / "mcp.json";
  }();
  return file;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

tessaly::Result<fs::path> program() { return fs::path("/opt/tessaly/tessaly-mcp"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  const fs::path& file = settings_file();
  fs::remove(fs::path(file).replace_extension("json.tessaly-backup"));
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << before;
  }
  const bool had_entry = client_has_server_entry("cursor");
  auto done = install_mcp_client("cursor", (size & 1) == 0, program);
  const std::string after = read_all(file);
  if (!done) {
    if (done.error().text.empty() || after != before) broken();
    return 0;
  }
  if (client_has_server_entry("cursor") != ((size & 1) == 0)) broken();
  // Our own output reads back and is written again unchanged.
  if (!install_mcp_client("cursor", (size & 1) == 0, program) || read_all(file) != after) broken();
  (void)had_entry;
  refresh_mcp_clients(program);
  return 0;
}
