/*
 * Stands up a stand-alone org.freedesktop.Notifications service on the session bus that records
 * the summary and body of each Notify call and answers with a running id. The constructor starts
 * run() on its own thread and waits for it to report whether it won the bus name; that thread then
 * serves calls from its own main context until the destructor asks its loop to quit and joins it.
 * mutex_ guards everything both threads touch: the started and owned flags, the recorded
 * notifications and the loop pointer, so the accessors can read while calls arrive.
 */
#pragma once
// A desktop notification service on the session bus that only remembers what
// it was asked to show, so a test can tell how often a reminder reached the
// desktop. It runs on a thread and a bus connection of its own: the shell
// shows notifications with a blocking call from the main thread, which a
// service answering from that same thread could never reply to.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::window_test {

class NotificationServer {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };

  NotificationServer() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // After ten seconds without a start the constructor returns anyway, and owned() then reads
    // false.
    ready_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
  }

  ~NotificationServer() {
    {
      std::lock_guard lock(mutex_);
      // loop_ is non-null only from its creation until run() drops it, so with the lock held the
      // quit is queued only for a loop that still exists; g_main_context_invoke runs it on the
      // service thread's context.
      if (loop_)
        g_main_context_invoke(
            context_,
            +[](gpointer loop) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(loop));
              return G_SOURCE_REMOVE;
            },
            loop_);
    }
    // The join waits for run() to release the registration, connection and context.
    if (thread_.joinable()) thread_.join();
  }

  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // True once the service owns its name on the bus.
  bool owned() const {
    std::lock_guard lock(mutex_);
    return owned_;
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  std::size_t count(const std::string& title) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Each bool match adds 0 or 1, so a title must equal the summary exactly to count.
    for (const auto& s : shown_) n += s.title == title;
    return n;
  }

 private:
  static constexpr const char* kInterface = R"XML(
    <node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
      </interface>
    </node>)XML";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // Summary and body are Notify's fourth and fifth arguments; "&s" borrows them from
      // parameters, so they are copied into shown_ before the call returns.
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back({summary ? summary : "", body ? body : ""});
        // The id is the list's new size: the first notification gets 1, the second 2.
        id = static_cast<guint32>(self->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "tessaly", "1", "1.2"));
    } else {
      // Any other method, such as CloseNotification, gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run() {
    context_ = g_main_context_new();
    // Made the thread's default before the object is registered, so its method calls are
    // dispatched on this thread's loop rather than the main thread's.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    bool owned = false;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      // A connection of its own rather than the process's shared bus connection, so the service
      // never waits on the thread that sends the notifications.
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (connection) {
      node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      // Only method calls are handled; the property hooks stay null.
      static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
      // 4: do not queue; 1 in the answer: this connection owns the name.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Anything but 1, or no reply at all, leaves owned false.
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Both flags are published under the lock before the notify, so the constructor's wait sees
      // them together.
      loop_ = g_main_loop_new(context_, FALSE);
      owned_ = owned;
      started_ = true;
    }
    ready_.notify_all();
    // Without the name the loop never runs and the thread goes straight to cleanup; with it, calls
    // are served until the destructor's quit.
    if (owned) g_main_loop_run(loop_);
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock so a destructor running after this point finds nothing to quit.
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owned_ = false;
  std::vector<Shown> shown_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tessaly::window_test
