// The credential store on the Secret Service (gnome-keyring, KWallet and the
// like), through libsecret's synchronous calls.
//
// Which items exist, and whether they are locked, is asked of the service
// directly (SearchItems), and a locked match is unlocked through a prompt this
// file drives itself. libsecret's own lookup answers "nothing" when its unlock
// prompt is dismissed, and its prompt cannot be given up once shown; here a
// match that stays locked is an error, because taking it for a missing item
// would make a second library key, and an unanswered prompt is given up after
// a while so start-up and the secret commands never hang.
#include <fmt/format.h>

// Opening an item by its D-Bus path is in libsecret's "unstable" part, which
// has not changed since libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "secrets/credential_store.h"
#include "core/app_identity.h"
#include "core/glib_ptr.h"

namespace tessaly {
namespace {

const std::string kSchemaName = std::string(kAppId) + ".Credential";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// How long an unlock prompt waits for a person before it is given up and
// reported like a refusal.
constexpr guint kPromptPatienceSeconds = 180;

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kSchemaName.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

using ServicePtr = GPtr(SecretService);
using ItemPtr = GPtr(SecretItem);
using ErrorPtr = GPtr(GError);
using AttributesPtr = GPtr(GHashTable);
using ValuePtr = GPtr(SecretValue);
using VariantPtr = GPtr(GVariant);
using ContextPtr = GPtr(GMainContext);
using Paths = std::vector<std::string>;

// Errors that mean the store could not be reached or opened at all, as
// opposed to a store that was reached and then failed.
bool is_access_error(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:  // no default keyring
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_ADDRESS_IN_USE:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::string message_of(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  if (error->message && *error->message) return error->message;
  return fmt::format("error code {}", error->code);
}

std::string access_failure(std::string_view message) {
  return fmt::format("Couldn't access platform secure storage: {}", message);
}

std::string error_text(GError* raw) {
  ErrorPtr error(raw);
  std::string message = message_of(error.get());
  if (is_access_error(error.get())) return access_failure(message);
  return fmt::format("Platform secure storage failure: {}", message);
}

std::string locked_text() { return access_failure("the keyring that holds the item is locked"); }

// One connection to the service, with the D-Bus names its calls need.
class Connection {
 public:
  static Result<Connection> open() {
    GError* error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    // Whatever stops the connection, the store is out of reach.
    if (error) return fail(access_failure(message_of(ErrorPtr(error).get())));
    if (!service) return fail(access_failure("no Secret Service"));
    return Connection(std::move(service));
  }

  SecretService* service() const { return service_.get(); }

  // A method of the service's own D-Bus interface, or of one of its objects.
  Result<VariantPtr> call(const char* path, const char* interface, const char* method, GVariant* args,
                          const GVariantType* reply) const {
    GError* error = nullptr;
    VariantPtr result(g_dbus_connection_call_sync(bus_, name_, path, interface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (error) return fail(error_text(error));
    return result;
  }

  // Paths of the items with these attributes: (unlocked, locked).
  Result<std::pair<Paths, Paths>> search(const std::string& service, const std::string& account) const {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kSchemaName.c_str());
    g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    auto reply = call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes),
                      G_VARIANT_TYPE("(aoao)"));
    if (!reply) return fail(reply.error());
    return std::pair{paths_in(*reply, 0), paths_in(*reply, 1)};
  }

  // Asks the service to unlock objects, showing its prompt when it wants one.
  // Whether that worked is seen by looking again, never assumed.
  void unlock(const Paths& paths) const {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    for (const auto& path : paths) g_variant_builder_add(&objects, "o", path.c_str());
    auto reply =
        call(kServicePath, kServiceInterface, "Unlock", g_variant_new("(ao)", &objects), G_VARIANT_TYPE("(aoo)"));
    if (!reply) return;
    const char* prompt = nullptr;
    g_variant_get_child(reply->get(), 1, "&o", &prompt);
    if (prompt && std::string_view(prompt) != "/") run_prompt(prompt);
  }

 private:
  explicit Connection(ServicePtr service)
      : service_(std::move(service)),
        bus_(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()))),
        name_(g_dbus_proxy_get_name(G_DBUS_PROXY(service_.get()))) {}

  static Paths paths_in(const VariantPtr& reply, gsize index) {
    Paths paths;
    VariantPtr list(g_variant_get_child_value(reply.get(), index));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
    return paths;
  }

  // Shows the prompt and waits for its answer, at most the patience; an
  // unanswered prompt is dismissed so it does not linger on the screen.
  void run_prompt(const char* prompt) const {
    ContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    bool completed = false;
    bool timed_out = false;
    guint subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, kPromptInterface, "Completed", prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer done) {
          *static_cast<bool*>(done) = true;
        },
        &completed, nullptr);
    GPtr(GSource) timer(g_timeout_source_new_seconds(kPromptPatienceSeconds));
    g_source_set_callback(
        timer.get(),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer.get(), context.get());

    if (call(prompt, kPromptInterface, "Prompt", g_variant_new("(s)", ""), nullptr)) {
      while (!completed && !timed_out) g_main_context_iteration(context.get(), TRUE);
      if (!completed) (void)call(prompt, kPromptInterface, "Dismiss", nullptr, nullptr);
    }

    g_source_destroy(timer.get());
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  ServicePtr service_;
  GDBusConnection* bus_;  // owned by the service proxy
  const char* name_;      // owned by the service proxy
};

// The unlocked items of (service, account), unlocking locked ones first.
Result<Paths> find_items(const Connection& connection, const std::string& service, const std::string& account) {
  auto found = connection.search(service, account);
  if (!found) return fail(found.error());
  if (found->second.empty()) return std::move(found->first);
  connection.unlock(found->second);
  found = connection.search(service, account);
  if (!found) return fail(found.error());
  if (!found->second.empty()) return fail(locked_text());
  return std::move(found->first);
}

Result<ItemPtr> item_at(const Connection& connection, const std::string& path, SecretItemFlags flags) {
  GError* error = nullptr;
  ItemPtr item(secret_item_new_for_dbus_path_sync(connection.service(), path.c_str(), flags, nullptr, &error));
  if (error) return fail(error_text(error));
  if (!item) return fail("Platform secure storage failure: the item could not be opened");
  return item;
}

// New items go to the default keyring; when it is locked, its prompt is shown
// first so a person at the screen can let the item be written.
void unlock_default_collection(const Connection& connection) {
  auto alias = connection.call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"),
                               G_VARIANT_TYPE("(o)"));
  if (!alias) return;
  const char* path = nullptr;
  g_variant_get(alias->get(), "(&o)", &path);
  if (!path || std::string_view(path) == "/") return;
  auto locked =
      connection.call(path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
  if (!locked) return;
  VariantPtr boxed(g_variant_get_child_value(locked->get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get())) {
    connection.unlock({path});
  }
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    auto connection = Connection::open();
    if (!connection) return fail(connection.error());
    auto paths = find_items(*connection, std::string(service), std::string(account));
    if (!paths) return fail(paths.error());
    if (paths->empty()) return std::optional<std::string>{};

    auto item = item_at(*connection, paths->front(), SECRET_ITEM_LOAD_SECRET);
    if (!item) return fail(item.error());
    ValuePtr value(secret_item_get_secret(item->get()));
    if (!value) {
      GError* error = nullptr;
      secret_item_load_secret_sync(item->get(), nullptr, &error);
      if (error) return fail(error_text(error));
      value.reset(secret_item_get_secret(item->get()));
    }
    if (!value) return fail("Platform secure storage failure: the item's secret could not be read");
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (length > 0 && !g_utf8_validate_len(data, length, nullptr)) return fail("Data is not UTF-8 encoded");
    return std::optional<std::string>{std::string(data, length)};
  }

  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    auto connection = Connection::open();
    if (!connection) return fail(connection.error());
    const std::string service_text(service), account_text(account), secret_text(secret);
    auto paths = find_items(*connection, service_text, account_text);
    if (!paths) return fail(paths.error());

    if (!paths->empty()) {
      // An existing item is replaced where it is, in whichever keyring it
      // lives, so no older copy is left to be found before the new one.
      ValuePtr value(secret_value_new(secret_text.data(), static_cast<gssize>(secret_text.size()), "text/plain"));
      for (const auto& path : *paths) {
        auto item = item_at(*connection, path, SECRET_ITEM_NONE);
        if (!item) return fail(item.error());
        GError* error = nullptr;
        secret_item_set_secret_sync(item->get(), value.get(), nullptr, &error);
        if (error) return fail(error_text(error));
      }
      return ok();
    }

    unlock_default_collection(*connection);
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_text.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account_text.c_str()));
    const std::string label = fmt::format("Tessaly: {}", account);
    GError* error = nullptr;
    gboolean stored = secret_password_storev_sync(credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), secret_text.c_str(), nullptr, &error);
    if (error) return fail(error_text(error));
    if (!stored) return fail("Platform secure storage failure: the item was not stored");
    return ok();
  }

  Result<bool> remove(std::string_view service, std::string_view account) override {
    auto connection = Connection::open();
    if (!connection) return fail(connection.error());
    auto paths = find_items(*connection, std::string(service), std::string(account));
    if (!paths) return fail(paths.error());
    for (const auto& path : *paths) {
      auto item = item_at(*connection, path, SECRET_ITEM_NONE);
      if (!item) return fail(item.error());
      GError* error = nullptr;
      secret_item_delete_sync(item->get(), nullptr, &error);
      if (error) return fail(error_text(error));
    }
    return !paths->empty();
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tessaly
