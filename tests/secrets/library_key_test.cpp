/*
 * Tests load_master_key and save_library_key against an in-memory credential store whose read and
 * write counters show which calls were made. A stored item is accepted when, once surrounding
 * white space is trimmed, it is the hex text of the key; otherwise it is reported damaged and left
 * untouched. With no item, load_master_key asks its callback whether the database is encrypted. If
 * so, it answers LibraryIsLocked. If not, it makes a key, writes it, reads it back, and keeps it
 * only when the text returns identical.
 */
#include "secrets/library_key.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/encoding.h"
#include "support/memory_store.h"

namespace tessaly {
namespace {

// The one error text for any stored item that is not a valid key.
const std::string kDamaged = "The library key in the Keychain is damaged.";
// The service and account of the key's item, used as the memory store's map key.
const std::pair<std::string, std::string> kKeyItem{std::string(kServiceId), std::string(kMasterKeyAccount)};

// Bytes 0xa0, 0xa1, 0xa2 and onward, so a swapped or shifted byte after decoding shows up in
// comparisons.
MasterKey counting_key() {
  MasterKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
  return key;
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 0x7f.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A database callback that answers not encrypted, so a missing item leads to a new key.
auto never_encrypted = [] { return false; };

struct StoredKeyCase {
  const char* what;
  std::string stored;
  bool accepted;
  // gtest prints only a case's label, not its stored text.
  friend void PrintTo(const StoredKeyCase& c, std::ostream* os) { *os << c.what; }
};

class StoredKey : public ::testing::TestWithParam<StoredKeyCase> {};

TEST_P(StoredKey, IsAcceptedOrReportedDamaged) {
  MemoryCredentialStore store;
  store.items[kKeyItem] = GetParam().stored;
  bool asked_about_database = false;
  // The callback records any call; with an item present, good or bad, it must never be asked.
  auto outcome = load_master_key(store, [&] { return asked_about_database = true; });
  if (GetParam().accepted) {
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<MasterKey>(*outcome));
    EXPECT_EQ(std::get<MasterKey>(*outcome), counting_key());
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kDamaged);
  }
  // A stored item, good or bad, is never replaced and never makes the
  // library count as locked.
  EXPECT_EQ(store.writes, 0);
  EXPECT_FALSE(asked_about_database);
  EXPECT_EQ(store.items[kKeyItem], GetParam().stored);
}

// Lower-case hex of counting_key, the form save_library_key writes.
const std::string kHex = to_hex(counting_key());

// Accepted: blanks, line breaks and Unicode spaces around the hex, and upper case. Damaged: two or
// one characters short, two too long, a non-hex letter, a space inside, and empty or blank text.
// Each label becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredKey,
    ::testing::Values(StoredKeyCase{"exact", kHex, true}, StoredKeyCase{"trailing_newline", kHex + "\n", true},
                      StoredKeyCase{"surrounding_blanks", "  \t" + kHex + " \r\n", true},
                      StoredKeyCase{"upper_case", upper(kHex), true},
                      StoredKeyCase{"unicode_spaces", "\u00a0" + kHex + "\u3000\u2028", true},
                      StoredKeyCase{"62_chars", kHex.substr(0, 62), false},
                      StoredKeyCase{"66_chars", kHex + "ab", false}, StoredKeyCase{"odd", kHex.substr(0, 63), false},
                      StoredKeyCase{"non_hex", kHex.substr(0, 10) + "g" + kHex.substr(11), false},
                      StoredKeyCase{"inner_space", kHex.substr(0, 32) + " " + kHex.substr(32), false},
                      StoredKeyCase{"empty", "", false}, StoredKeyCase{"only_space", " \n ", false}),
    [](const auto& info) { return std::string(info.param.what); });

// With no item and an encrypted database no key is made: the answer is LibraryIsLocked and the
// store stays empty.
TEST(LoadMasterKey, NoItemAndEncryptedDatabaseIsLockedWithoutWriting) {
  MemoryCredentialStore store;
  auto outcome = load_master_key(store, [] { return true; });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<LibraryIsLocked>(*outcome));
  EXPECT_EQ(store.writes, 0);
  EXPECT_TRUE(store.items.empty());
}

TEST(LoadMasterKey, FirstRunSavesNewKeyAndNextRunReadsIt) {
  MemoryCredentialStore store;
  auto first = load_master_key(store, never_encrypted);
  ASSERT_TRUE(first) << first.error();
  const auto key = std::get<MasterKey>(*first);
  EXPECT_EQ(store.items.at(kKeyItem), to_hex(key));
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(store.reads, 2);  // the lookup and the read-back

  // The callback now answers encrypted, but with the item present the saved key comes back and
  // nothing is written.
  auto second = load_master_key(store, [] { return true; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::get<MasterKey>(*second), key);
  EXPECT_EQ(store.writes, 1);

  // A fresh store gets a different key, so the new key is not a fixed value.
  MemoryCredentialStore other;
  auto elsewhere = load_master_key(other, never_encrypted);
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(std::get<MasterKey>(*elsewhere), key);
}

// A store that keeps something other than what it was given, or forgets it:
// the new key must not be used, since the next start could not find it.
class UnfaithfulStore : public MemoryCredentialStore {
 public:
  enum class Fault { kAltersText, kLosesItem, kFailsReadBack };
  explicit UnfaithfulStore(Fault fault) : fault_(fault) {}

  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    // The appended newline would be trimmed and accepted when loading a stored key, yet a new key
    // is refused: its read-back must match exactly.
    if (fault_ == Fault::kAltersText) return MemoryCredentialStore::write(service, account, std::string(secret) + "\n");
    // Reports success but keeps nothing, so the read-back finds no item.
    if (fault_ == Fault::kLosesItem) return ok();
    return MemoryCredentialStore::write(service, account, secret);
  }
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    // Only reads after a counted write fail, so the first lookup still finds no item.
    if (fault_ == Fault::kFailsReadBack && writes > 0) return fail("Platform secure storage failure: gone");
    return MemoryCredentialStore::read(service, account);
  }

 private:
  Fault fault_;
};

TEST(LoadMasterKey, NewKeyNotReadBackIdenticalIsRefused) {
  for (auto fault : {UnfaithfulStore::Fault::kAltersText, UnfaithfulStore::Fault::kLosesItem,
                     UnfaithfulStore::Fault::kFailsReadBack}) {
    UnfaithfulStore store(fault);
    auto outcome = load_master_key(store, never_encrypted);
    ASSERT_FALSE(outcome) << static_cast<int>(fault);
    EXPECT_EQ(outcome.error(), "Couldn't save the library key in the Keychain.");
  }
}

TEST(LoadMasterKey, StoreFailuresGiveTheirTexts) {
  {
    MemoryCredentialStore store;
    // A failed write's text follows the fixed prefix after a colon.
    store.fail_writes = "Couldn't access platform secure storage: the keyring is read-only";
    auto outcome = load_master_key(store, never_encrypted);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "Couldn't save the library key in the Keychain: "
              "Couldn't access platform secure storage: the keyring is read-only");
  }
  {
    // A refused or failed read is never taken for a missing key.
    MemoryCredentialStore store;
    // A read failure gets its own message with the store's text in parentheses, and no key is
    // made.
    store.fail_reads = "Couldn't access platform secure storage: the keyring that holds the item is locked";
    bool asked_about_database = false;
    auto outcome = load_master_key(store, [&] { return asked_about_database = true; });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "Tessaly needs its key from the Keychain to open your library. Allow access and open Tessaly again. "
              "(Couldn't access platform secure storage: the keyring that holds the item is locked)");
    EXPECT_FALSE(asked_about_database);
    EXPECT_EQ(store.writes, 0);
  }
}

// save_library_key writes over an existing item without reading it first.
TEST(SaveLibraryKey, ReplacesTheItemWithLowerCaseHex) {
  MemoryCredentialStore store;
  store.items[kKeyItem] = "old";
  ASSERT_TRUE(save_library_key(store, counting_key()));
  EXPECT_EQ(store.items.at(kKeyItem), kHex);
  EXPECT_EQ(store.reads, 0);

  auto loaded = load_master_key(store, never_encrypted);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::get<MasterKey>(*loaded), counting_key());

  // A failed save returns the prefixed store text and leaves the earlier item in place.
  store.fail_writes = "Platform secure storage failure: no space";
  auto failed = save_library_key(store, MasterKey{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't save the library key in the Keychain: Platform secure storage failure: no space");
  EXPECT_EQ(store.items.at(kKeyItem), kHex);
}

}  // namespace
}  // namespace tessaly
