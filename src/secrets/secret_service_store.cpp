// The credential store on the Secret Service (gnome-keyring, KWallet and the
// like), through libsecret's synchronous calls.
//
// Items are found with a search that asks the service to unlock locked items
// (which may show the desktop's unlock prompt) and then looks at every match.
// libsecret's own password lookup answers "nothing" when an unlock prompt is
// dismissed; here a match that stays locked is an error, because taking it for
// a missing item would make a second library key.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

#include "secrets/credential_store.h"

namespace tessaly {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.tessaly.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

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

std::string error_text(GError* error) {
  std::string message = message_of(error);
  if (is_access_error(error)) return access_failure(message);
  return fmt::format("Platform secure storage failure: {}", message);
}

Result<ServicePtr> connect() {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  // Whatever stops the connection, the store is out of reach.
  if (error) return fail(access_failure(message_of(error.get())));
  if (!service) return fail(access_failure("no Secret Service"));
  return service;
}

// The attribute table points into the caller's strings, which outlive it.
AttributesPtr attributes_for(const std::string& service, const std::string& account) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// Every item of (service, account), unlocked where the service allows it.
Result<ItemListPtr> find_items(SecretService* secret_service, GHashTable* attributes, bool load_secrets) {
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* raw = nullptr;
  ItemListPtr items(
      secret_service_search_sync(secret_service, credential_schema(), attributes, flags, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return fail(error_text(error.get()));
  for (GList* node = items.get(); node; node = node->next) {
    if (secret_item_get_locked(SECRET_ITEM(node->data))) {
      return fail(access_failure("the keyring that holds the item is locked"));
    }
  }
  return items;
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    auto secret_service = connect();
    if (!secret_service) return fail(secret_service.error());
    const std::string service_text(service), account_text(account);
    auto attributes = attributes_for(service_text, account_text);
    auto items = find_items(secret_service->get(), attributes.get(), true);
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>{};

    auto* item = SECRET_ITEM(items->get()->data);
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      GError* raw = nullptr;
      secret_item_load_secret_sync(item, nullptr, &raw);
      ErrorPtr error(raw);
      if (error) return fail(error_text(error.get()));
      value.reset(secret_item_get_secret(item));
    }
    if (!value) return fail("Platform secure storage failure: the item's secret could not be read");
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (length > 0 && !g_utf8_validate_len(data, length, nullptr)) return fail("Data is not UTF-8 encoded");
    return std::optional<std::string>{std::string(data, length)};
  }

  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    auto secret_service = connect();
    if (!secret_service) return fail(secret_service.error());
    const std::string service_text(service), account_text(account), secret_text(secret);
    auto attributes = attributes_for(service_text, account_text);
    auto items = find_items(secret_service->get(), attributes.get(), false);
    if (!items) return fail(items.error());

    GError* raw = nullptr;
    if (*items) {
      // An existing item is replaced where it is, in whichever collection it
      // lives, so no older copy is left to be found before the new one.
      ValuePtr value(secret_value_new(secret_text.data(), static_cast<gssize>(secret_text.size()), "text/plain"));
      for (GList* node = items->get(); node; node = node->next) {
        secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return fail(error_text(error.get()));
      }
      return ok();
    }
    const std::string label = fmt::format("Tessaly: {}", account);
    gboolean stored = secret_password_storev_sync(credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), secret_text.c_str(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return fail(error_text(error.get()));
    if (!stored) return fail("Platform secure storage failure: the item was not stored");
    return ok();
  }

  Result<bool> remove(std::string_view service, std::string_view account) override {
    auto secret_service = connect();
    if (!secret_service) return fail(secret_service.error());
    const std::string service_text(service), account_text(account);
    auto attributes = attributes_for(service_text, account_text);
    auto items = find_items(secret_service->get(), attributes.get(), false);
    if (!items) return fail(items.error());
    for (GList* node = items->get(); node; node = node->next) {
      GError* raw = nullptr;
      secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw);
      ErrorPtr error(raw);
      if (error) return fail(error_text(error.get()));
    }
    return *items != nullptr;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tessaly
