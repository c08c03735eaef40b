/*
 * Reports a start-up key error: on standard error when no display is open, otherwise in a modal
 * error dialog that blocks until it is answered.
 */
#include "shell/gtk/key_failure.h"

#include <cstdio>

namespace tessaly {

void show_key_failure(const std::string& message, GtkWindow* parent) {
  if (!gdk_display_get_default()) {
    std::fprintf(stderr, "%s: %s\n", kKeyFailureTitle, message.c_str());
    std::fflush(stderr);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kKeyFailureTitle);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace tessaly
