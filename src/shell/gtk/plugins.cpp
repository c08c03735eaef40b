/*
 * Answers the page's plugin calls inside the shell. handle_plugin_call matches the command name
 * and routes it to dialogs, the opener, notifications, autostart, file sizes or window actions,
 * replying through the Responder. Arguments come from the call's JSON body and are read leniently,
 * so a missing or mistyped field becomes a default. Dialog calls return at once and put the
 * Responder on the heap, where the dialog's response handler owns it and calls it later. Every
 * other matched call replies before returning.
 */
#include "shell/gtk/plugins.h"

#include <libnotify/notify.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/json_encode.h"
#include "core/glib_ptr.h"
#include "shell/gtk/autostart.h"
#include "shell/gtk/opener.h"

namespace tessaly {

namespace {

using nlohmann::json;

// A body that is not a JSON object reads as an empty object. The static keeps the returned
// reference valid after this returns.
const json& args_of(const Call& call) {
  static const json empty = json::object();
  const json* body = std::get_if<json>(&call.body);
  return body && body->is_object() ? *body : empty;
}

// A missing key or a non-string value gives the fallback, so {"title": 5} reads as the default
// title.
std::string text_arg(const json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// True only for a JSON boolean true; the string "true" or the number 1 count as false.
bool flag_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A successful Status answers JSON null; a failed one carries its error text.
Reply status_reply(const Status& status) { return status ? Reply::ok_json("null") : Reply::err(status.error()); }

// open and save: GtkFileChooserNative, answered when the user is done.
void file_dialog(MainWindow* window, const json& args, bool save, Responder respond) {
  bool directory = flag_arg(args, "directory");
  bool multiple = flag_arg(args, "multiple");
  // A save ignores directory and always uses the save action.
  auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = text_arg(args, "title", save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), window ? window->window() : nullptr,
                                                              action, save ? "_Save" : "_Open", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  // Multiple selection applies only to opening, so a save always answers a single path.
  gtk_file_chooser_set_select_multiple(files, multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  std::string start = text_arg(args, "defaultPath");
  if (!start.empty()) {
    // For a save, a defaultPath without a slash such as "notes.txt" is a suggested name, while one
    // with a slash selects that file; for opening, it is the starting folder.
    if (save && start.find('/') == std::string::npos)
      gtk_file_chooser_set_current_name(files, start.c_str());
    else if (save)
      gtk_file_chooser_set_filename(files, start.c_str());
    else
      gtk_file_chooser_set_current_folder(files, start.c_str());
  }
  // Each object filter becomes a named filter with one glob per extension, so ["png","jpg"] gives
  // *.png and *.jpg. Non-object filters and non-string extensions are skipped.
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_arg(f, "name", "Files").c_str());
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(files, filter);
    }
  }
  // The Responder stays on the heap until the response handler takes it into a unique_ptr, which
  // frees it after the reply.
  auto* pending = new Responder(std::move(respond));
  // The flag is stored on the chooser itself because the capture-less handler has only the dialog
  // and the Responder to work from.
  g_object_set_data_full(G_OBJECT(chooser), "tessaly-multiple", GINT_TO_POINTER(multiple && !save), nullptr);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
                     // Any response other than accept, such as cancel or closing the chooser,
                     // answers null.
                     if (response != GTK_RESPONSE_ACCEPT) {
                       (*respond)(Reply::ok_json("null"));
                     } else if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "tessaly-multiple"))) {
                       // Multiple selection answers a JSON array of paths; single selection
                       // answers one path, or null when there is no filename.
                       json paths = json::array();
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* n = names; n; n = n->next) paths.push_back(static_cast<char*>(n->data));
                       g_slist_free_full(names, g_free);
                       (*respond)(Reply::ok_json(json_text(paths)));
                     } else {
                       GChars name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                       json path = name ? json(name.get()) : json(nullptr);
                       (*respond)(Reply::ok_json(json_text(path)));
                     }
                     // Releases the reference returned by gtk_file_chooser_native_new, ending the
                     // chooser after its one response.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// message and ask: a GtkMessageDialog; ask answers true for the affirmative button.
void message_dialog(MainWindow* window, const json& args, bool ask, Responder respond) {
  std::string kind = text_arg(args, "kind", "info");
  // An error or warning kind picks that icon for either call; otherwise ask shows a question and
  // message shows info.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                        : ask               ? GTK_MESSAGE_QUESTION
                                            : GTK_MESSAGE_INFO;
  GtkWidget* box = gtk_message_dialog_new(
      window ? window->window() : nullptr, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(box), text_arg(args, "title", "Tessaly").c_str());
  // As with the chooser, the flag rides on the dialog so that the shared handler knows whether to
  // answer a boolean.
  g_object_set_data(G_OBJECT(box), "tessaly-ask", GINT_TO_POINTER(ask));
  auto* pending = new Responder(std::move(respond));
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
                     // Ask answers true only for Yes, and false for No or for closing the dialog;
                     // message always answers null.
                     bool ask = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(box), "tessaly-ask"));
                     (*respond)(Reply::ok_json(ask ? (response == GTK_RESPONSE_YES ? "true" : "false") : "null"));
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   pending);
  gtk_widget_show(box);
}

Reply notify(const json& args) {
  // libnotify is set up on the first notify call. A failed setup is tried again on the next call.
  if (!notify_is_initted() && !notify_init("Tessaly")) return Reply::err("Notifications are not available.");
  std::string title = text_arg(args, "title", "Tessaly");
  std::string body = text_arg(args, "body");
  // An empty body is passed as no body rather than as an empty string.
  GPtr(GObject) note(G_OBJECT(notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr)));
  GPtr(GError) error;
  // Without a notification service this fails quickly with an error text.
  if (!notify_notification_show(NOTIFY_NOTIFICATION(note.get()), out(error)))
    return Reply::err(std::string("Could not show the notification: ") + (error ? error->message : "no service"));
  return Reply::ok_json("null");
}

// The size in bytes of each path the person chose or dropped, so that the
// page can leave out empty files before importing; null for a path that is
// not a regular file or cannot be looked at (the import says why).
Reply file_sizes(const json& args) {
  json sizes = json::array();
  auto paths = args.find("paths");
  if (paths == args.end() || !paths->is_array()) return Reply::err("paths must be a list of paths.");
  for (const auto& path : *paths) {
    std::error_code ec;
    // Non-string entries, paths that are not regular files, and failed lookups each give null, so
    // sizes stay at the same index as their paths: for ["/a.txt", 3] with a 12-byte file the reply
    // is [12, null].
    if (!path.is_string() || !std::filesystem::is_regular_file(path.get<std::string>(), ec) || ec) {
      sizes.push_back(nullptr);
      continue;
    }
    // A size lookup that fails after the type check also gives null.
    auto size = std::filesystem::file_size(path.get<std::string>(), ec);
    sizes.push_back(ec ? json(nullptr) : json(size));
  }
  return Reply::ok_json(sizes.dump());
}

}  // namespace

// Returns false without using respond when the name lacks the plugin: prefix or names no known
// operation. The caller can then pass the call on.
bool handle_plugin_call(PluginHost& host, Call& call, Responder& respond) {
  const std::string& name = call.cmd;
  if (!name.starts_with("plugin:")) return false;
  const json& args = args_of(call);
  // Window operations need a window. Without one, their names fall through to false like unknown
  // names.
  MainWindow* window = host.window;

  // Dialog branches hand respond to the dialog, which answers after this returns. Notification
  // permission is always reported as granted; notify itself reports a missing service.
  if (name == "plugin:dialog|open")
    file_dialog(window, args, false, std::move(respond));
  else if (name == "plugin:dialog|save")
    file_dialog(window, args, true, std::move(respond));
  else if (name == "plugin:dialog|message")
    message_dialog(window, args, false, std::move(respond));
  else if (name == "plugin:dialog|ask")
    message_dialog(window, args, true, std::move(respond));
  else if (name == "plugin:opener|open_url")
    respond(status_reply(open_link(text_arg(args, "url"))));
  else if (name == "plugin:opener|reveal_item_in_dir")
    respond(status_reply(reveal_item(text_arg(args, "path"))));
  else if (name == "plugin:notification|is_permission_granted")
    respond(Reply::ok_json("true"));
  else if (name == "plugin:notification|request_permission")
    respond(Reply::ok_json("\"granted\""));
  else if (name == "plugin:notification|notify")
    respond(notify(args));
  else if (name == "plugin:fs|sizes")
    respond(file_sizes(args));
  else if (name == "plugin:autostart|enable")
    respond(status_reply(enable_autostart(host.executable)));
  else if (name == "plugin:autostart|disable")
    respond(status_reply(disable_autostart()));
  else if (name == "plugin:autostart|is_enabled")
    respond(Reply::ok_json(autostart_enabled() ? "true" : "false"));
  else if (window && name == "plugin:window|start_dragging") {
    // Starts a drag from the page's last button press, and does nothing if no press has been seen.
    window->start_dragging();
    respond(Reply::ok_json("null"));
  } else if (window && name == "plugin:window|toggle_maximize") {
    window->toggle_maximize();
    respond(Reply::ok_json("null"));
  } else if (window && name == "plugin:window|minimize") {
    window->minimize();
    respond(Reply::ok_json("null"));
  } else if (window && name == "plugin:window|close") {
    // Sends the window's normal close request, as its close button would, rather than destroying
    // it.
    gtk_window_close(window->window());
    respond(Reply::ok_json("null"));
  } else
    return false;
  return true;
}

}  // namespace tessaly
