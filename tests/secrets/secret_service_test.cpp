// The Secret Service form against a real keyring daemon. These run only under
// tests/secrets/with_keyring.sh, which gives them a private session bus and a
// throwaway keyring; anywhere else they are skipped so no test ever touches
// the keyring of the person running them.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "core/random.h"
#include "secrets/credential_store.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

bool keyring_provided() {
  const char* flag = std::getenv("TESSALY_SECRET_SERVICE_TEST");
  return flag && std::string(flag) == "1";
}

// Needs no keyring: the bus named here does not exist. It must run before
// anything in the process has connected to a bus, which holds when ctest runs
// it alone and when it runs first in the binary.
TEST(SecretServiceUnreachable, EveryCallIsAnAccessError) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto store = make_secret_service_store();
  const std::string expected_prefix = "Couldn't access platform secure storage: ";
  auto read = store->read(kServiceId, kPreviousServiceId);
  ASSERT_FALSE(read) << "an unreachable store answered";
  EXPECT_EQ(read.error().text.rfind(expected_prefix, 0), 0u) << read.error();
  auto written = store->write(kServiceId, "x", "y");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text.rfind(expected_prefix, 0), 0u) << written.error();
  auto removed = store->remove(kServiceId, "x");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text.rfind(expected_prefix, 0), 0u) << removed.error();
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_provided()) GTEST_SKIP() << "needs a throwaway keyring (run through with_keyring.sh)";
    store_ = make_secret_service_store();
  }
  // Each test uses its own account so tests never see each other's items.
  std::string account_ = "test-" + new_uuid();
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretService, WriteReadReplaceRemove) {
  auto missing = store_->read(kServiceId, account_);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store_->write(kServiceId, account_, "first value"));
  EXPECT_EQ(store_->read(kServiceId, account_).value(), "first value");

  const std::string second = "sk-or-v1-\u00e9\u4e2d\n";
  ASSERT_TRUE(store_->write(kServiceId, account_, second));
  EXPECT_EQ(store_->read(kServiceId, account_).value(), second);

  EXPECT_EQ(store_->remove(kServiceId, account_).value(), true);
  EXPECT_EQ(store_->read(kServiceId, account_).value(), std::nullopt);
  EXPECT_EQ(store_->remove(kServiceId, account_).value(), false);
}

TEST_F(SecretService, ServicesAndAccountsAreKeptApart) {
  ASSERT_TRUE(store_->write(kServiceId, account_, "current"));
  ASSERT_TRUE(store_->write(kPreviousServiceId, account_, "previous"));
  EXPECT_EQ(store_->read(kServiceId, account_).value(), "current");
  EXPECT_EQ(store_->read(kPreviousServiceId, account_).value(), "previous");
  EXPECT_EQ(store_->read(kServiceId, account_ + "-other").value(), std::nullopt);

  ASSERT_TRUE(store_->remove(kPreviousServiceId, account_).value());
  EXPECT_EQ(store_->read(kServiceId, account_).value(), "current");
  ASSERT_TRUE(store_->remove(kServiceId, account_).value());
}

TEST_F(SecretService, BinaryItemIsNotTakenForText) {
  static const SecretSchema schema = {
      "com.tessaly.app.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  const char bytes[] = {'\xff', '\xfe', 'k'};
  SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error,
                                                "service", std::string(kServiceId).c_str(), "account", account_.c_str(),
                                                nullptr));
  secret_value_unref(value);
  auto read = store_->read(kServiceId, account_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
  ASSERT_TRUE(store_->remove(kServiceId, account_).value());
}

// Locking is for the whole keyring and cannot be undone without a person at
// the unlock prompt, so this runs under a keyring of its own.
class SecretServiceLocked : public SecretService {};

TEST_F(SecretServiceLocked, LockedKeyringIsAnErrorNeverAMissingItem) {
  ASSERT_TRUE(store_->write(kServiceId, account_, "key"));

  GError* error = nullptr;
  ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  GList* collections = secret_service_get_collections(service);
  ASSERT_TRUE(collections);
  int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  ASSERT_GT(locked, 0) << (error ? error->message : "nothing locked");

  // No one is there to answer the unlock prompt, so it is dismissed.
  const std::string expected_prefix = "Couldn't access platform secure storage: ";
  auto read = store_->read(kServiceId, account_);
  ASSERT_FALSE(read) << "a locked item was answered: " << (read && *read ? **read : std::string("no entry"));
  EXPECT_EQ(read.error().text.rfind(expected_prefix, 0), 0u) << read.error();

  auto removed = store_->remove(kServiceId, account_);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text.rfind(expected_prefix, 0), 0u) << removed.error();

  auto replaced = store_->write(kServiceId, account_, "another key");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text.rfind(expected_prefix, 0), 0u) << replaced.error();

  auto created = store_->write(kServiceId, account_ + "-new", "another key");
  ASSERT_FALSE(created) << "an item was written into a locked keyring";
  EXPECT_EQ(created.error().text.rfind(expected_prefix, 0), 0u) << created.error();
}

}  // namespace
}  // namespace tessaly
