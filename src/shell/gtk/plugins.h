#pragma once
// The shell's own calls for the page, named "plugin:<plugin>|<operation>":
//   dialog:       open, save, message, ask
//   opener:       open_url, reveal_item_in_dir
//   notification: is_permission_granted, request_permission, notify
//   autostart:    enable, disable, is_enabled
//   window:       start_dragging, toggle_maximize, minimize, close
//   fs:           sizes (of files about to be imported)
// They need no library state and never reach the command dispatcher.
#include <filesystem>

#include "commands/dispatcher.h"
#include "shell/gtk/main_window.h"

namespace tessaly {

struct PluginHost {
  MainWindow* window = nullptr;
  // The executable named in the autostart entry.
  std::filesystem::path executable;
};

// False when the name is no plugin call (the call is then untouched).
bool handle_plugin_call(PluginHost& host, Call& call, Responder& respond);

}  // namespace tessaly
