#pragma once
// The key failure at start: a blocking error dialog titled "Tessaly can't
// open your library" with the key error's text; without a display the text
// goes to standard error instead. The caller then ends with status 1.
#include <gtk/gtk.h>

#include <string>

namespace tessaly {

inline constexpr const char* kKeyFailureTitle = "Tessaly can't open your library";

void show_key_failure(const std::string& message, GtkWindow* parent = nullptr);

}  // namespace tessaly
