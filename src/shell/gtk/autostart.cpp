#include "shell/gtk/autostart.h"

#include <glib.h>

#include <system_error>

#include "core/files.h"
#include "core/app_identity.h"

namespace tessaly {

std::filesystem::path autostart_entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (std::string(kAppId) + ".desktop");
}

std::string autostart_entry(const std::filesystem::path& exe) {
  // Exec= takes a quoted argument; inside quotes ", `, $ and \ are escaped,
  // and the key file format escapes the backslashes once more.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";  // one escaping backslash, itself escaped
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // A raw line break would end the Exec line and start a key of the path's
    // choosing; the key file format writes it as an escape.
    if (c == '\n' || c == '\r' || c == '\t') {
      quoted += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      continue;
    }
    quoted += c;
  }
  quoted += "\"";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessaly\n"
         "Comment=Your private document library\n"
         "Exec=" +
         quoted +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(const std::filesystem::path& exe) {
  auto path = autostart_entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("Could not turn on launch at log-in: " + ec.message());
  auto text = autostart_entry(exe);
  auto written = write_file_durably(path, to_bytes(text), 0644);
  if (!written) return fail("Could not turn on launch at log-in: " + written.error());
  return ok();
}

Status disable_autostart() {
  std::error_code ec;
  std::filesystem::remove(autostart_entry_path(), ec);
  if (ec) return fail("Could not turn off launch at log-in: " + ec.message());
  return ok();
}

bool autostart_enabled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(autostart_entry_path(), ec);
}

}  // namespace tessaly
