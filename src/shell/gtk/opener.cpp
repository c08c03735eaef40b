#include "shell/gtk/opener.h"

#include <gio/gio.h>

#include <memory>

#include "shell/gtk/policy.h"

namespace tessaly {

namespace {

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

template <class T>
struct GObjectPtr {
  T* p;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
};

}  // namespace

Status open_link(const std::string& uri) {
  if (!is_openable_link(uri)) return fail("Tessaly opens only web, mail and phone addresses.");
  GErrorText err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err.error))
    return fail("Could not open " + uri + ": " + err.text());
  return ok();
}

Status reveal_item(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("Could not show " + path.string() + ": the path is not absolute.");
  GObjectPtr<GFile> file{g_file_new_for_path(path.c_str())};
  if (!g_file_query_exists(file.p, nullptr)) return fail("Could not show " + path.string() + ": it does not exist.");
  char* uri = g_file_get_uri(file.p);
  std::string item_uri = uri;
  g_free(uri);

  GErrorText err;
  GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error)};
  if (bus.p) {
    const char* uris[] = {item_uri.c_str(), nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus.p, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result) {
      g_variant_unref(result);
      return ok();
    }
  }
  // No file manager service: the folder itself is the next best thing.
  GObjectPtr<GFile> parent{g_file_get_parent(file.p)};
  if (!parent.p) return fail("Could not show " + path.string() + ".");
  char* parent_uri = g_file_get_uri(parent.p);
  GErrorText open_err;
  bool opened = g_app_info_launch_default_for_uri(parent_uri, nullptr, &open_err.error);
  g_free(parent_uri);
  if (!opened) return fail("Could not show " + path.string() + ": " + open_err.text());
  return ok();
}

}  // namespace tessaly
