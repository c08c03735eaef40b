#pragma once
// The desktop shell: one GtkApplication "com.tessaly.app" with the window
// "main", the tray icon, the command channel and the plugins. A second launch
// hands over to the running instance, which brings its window forward.
//
// Life of a run: run() → first activation: window created and shown, page
// loading → setup (library opens or stays locked; tray built) → calls served
// → "app.quit" (tray, Ctrl+Q) ends the loop with status 0.
// Closing the window hides it while a tray host shows the icon; with no tray
// host there is no way back to a hidden window, so closing quits. A tray host
// that goes away while the window is hidden gives the window back.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/result.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/plugins.h"
#include "shell/gtk/tray.h"
#include "core/app_identity.h"

namespace tessaly {

inline constexpr const char* kApplicationId = kAppId.data();  // a literal, so NUL-terminated

class GtkShell;

struct ShellOptions {
  // Runs once, on the main thread, after the main window exists and before
  // any call is answered. An error text ends the run with status 1.
  std::function<Status(GtkShell&)> setup;
  // The library's commands; plugin calls are answered by the shell first.
  CommandHandler commands;
  // The shell's own refusals of calls (no such command, no valid call) in
  // their turn among the commands' answers; without it, at once.
  AnswerInTurn in_turn;
  // The page to show; empty means the embedded index.html (or, in debug
  // builds with TESSALY_DEV_SERVER set, the development server).
  std::string start_uri;
  bool tray = true;
  // Restarts the process once the shell has let go of its window and page
  // (the application closes the library and executes itself again). Without
  // it the shell executes itself directly.
  std::function<void(GtkShell&)> restart;
  // Register on the session bus as the one instance (tests run several
  // shells in one process and turn it off).
  bool unique = true;
};

class GtkShell : public AppHandle {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until quit; the result is the exit status.
  int run(int argc, char** argv);

  // Calls that arrived while the setup still ran wait for this and are then
  // answered in their order.
  void set_commands(CommandHandler commands, AnswerInTurn in_turn = {});
  // Shows, un-minimises and focuses the main window.
  void show_main_window();
  // Ends the event loop; run() returns code.
  void quit(int code);
  // Builds the tray icon and its menu (the setup's first step).
  Status build_tray();
  // Shows the key failure dialog (or writes it without a display), then quits with 1.
  void fail_with_key_error(const std::string& message);

  // Any thread may emit; the page gets the event from the main loop.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  [[noreturn]] void restart() override;

  GtkApplication* application() const { return app_; }
  MainWindow* main_window() const { return window_.get(); }
  CommandBridge* bridge() const { return bridge_.get(); }
  TrayIcon* tray() const { return tray_.get(); }
  bool tray_shown() const { return tray_ && tray_->shown(); }

 private:
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  void first_activation();
  void handle_call(Call call, Responder respond);
  void answer_waiting();
  void answer_in_turn(std::function<void()> answer);

  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<TrayIcon> tray_;
  PluginHost plugins_;
  int exit_code_ = 0;
  bool started_ = false;
  // True once the setup has returned; until then library calls wait here
  // unless a command handler was given up front.
  bool setup_done_ = false;
  bool quitting_ = false;
  std::vector<std::pair<Call, Responder>> waiting_;
};

}  // namespace tessaly
