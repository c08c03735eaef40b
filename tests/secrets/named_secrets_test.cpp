/*
 * Tests text::trim_view and NamedSecrets, which keeps named secrets in a credential store and
 * remembers, per instance, what it has read or written. Only one name is known. set trims before
 * writing, get asks the store once and caches both a value and its absence, and remove deletes the
 * item. A missing item leads to one look under the previous service id, whose value is moved to
 * the current one. Failed reads are not cached, failed writes and removals leave the cache as it
 * was, and a new NamedSecrets over the same store stands for the next run.
 */
#include "secrets/named_secrets.h"

#include <gtest/gtest.h>

#include "support/memory_store.h"
#include "core/text.h"

namespace tessaly {
namespace {

using Item = std::pair<std::string, std::string>;
const Item kCurrent{std::string(kServiceId), "openrouter"};
const Item kPrevious{std::string(kPreviousServiceId), "openrouter"};

// White space here is Unicode's: no-break, em, ideographic, paragraph separator, next line, ogham,
// narrow no-break and medium mathematical spaces are trimmed, while zero-width space stays. Bytes
// that are not valid UTF-8 count as content, so in the last case the leading no-break space goes
// and the cut-off \xc2 after it stays.
TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  key \t\r\n", "key"},
      {"\u00a0\u2003key value\u3000\u2029\u0085", "key value"},
      {"\u200bkey\u200b", "\u200bkey\u200b"},  // zero-width space is not white space
      {"\u1680\u202f\u205f", ""},
      {"", ""},
      {"\xff key \xfe", "\xff key \xfe"},  // broken UTF-8 is content
      {" \xc2", "\xc2"},                   // a cut-off sequence too
      {"\xc2\xa0\xc2", "\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_view(c.in), c.out) << c.in;
}

// set writes the trimmed value and caches it, so get needs no read. Blank input stores the empty
// string, which get returns as a value, not as absence.
TEST(NamedSecrets, SetTrimsAndReadsAreAnsweredFromMemory) {
  MemoryCredentialStore store;
  NamedSecrets secrets(store);
  ASSERT_TRUE(secrets.set("openrouter", "\n  sk-or-123\u00a0\t"));
  EXPECT_EQ(store.items.at(kCurrent), "sk-or-123");
  EXPECT_EQ(secrets.get("openrouter"), "sk-or-123");
  EXPECT_EQ(store.reads, 0);

  ASSERT_TRUE(secrets.set("openrouter", " \r\n "));
  EXPECT_EQ(store.items.at(kCurrent), "");
  EXPECT_EQ(secrets.get("openrouter"), std::optional<std::string>(""));
  EXPECT_EQ(store.reads, 0);
}

// get returns the stored text untrimmed and caches it, so a change made to the store afterwards is
// not seen.
TEST(NamedSecrets, FirstReadAsksTheStoreOnce) {
  MemoryCredentialStore store;
  store.items[kCurrent] = " stored as is ";
  NamedSecrets secrets(store);
  EXPECT_EQ(secrets.get("openrouter"), " stored as is ");
  store.items[kCurrent] = "changed elsewhere";
  EXPECT_EQ(secrets.get("openrouter"), " stored as is ");
  EXPECT_EQ(store.reads, 1);
}

// A missing item costs two reads, one for the current and one for the previous service, and its
// absence is cached.
TEST(NamedSecrets, MissingItemIsRememberedAfterOneLookAtThePreviousEdition) {
  MemoryCredentialStore store;
  NamedSecrets secrets(store);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  EXPECT_EQ(store.reads, 2);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  EXPECT_EQ(store.reads, 2);
}

// Names match exactly: another case, a trailing space, the empty name and any other name are all
// unknown, and none of these calls reaches the store.
TEST(NamedSecrets, OnlyOpenRouterIsKnown) {
  MemoryCredentialStore store;
  store.items[{std::string(kServiceId), "OpenRouter"}] = "x";
  NamedSecrets secrets(store);
  for (std::string_view name : {"OpenRouter", "openrouter ", "", "jbufuzb-tgv"}) {
    EXPECT_EQ(secrets.get(name), std::nullopt) << name;
    EXPECT_EQ(secrets.get(name), std::nullopt) << name;
    EXPECT_EQ(secrets.set(name, "v").error(), "Unknown secret.");
    EXPECT_EQ(secrets.remove(name).error(), "Unknown secret.");
  }
  EXPECT_EQ(store.reads + store.writes + store.removes, 0);
}

// A failed read answers nullopt but is not cached, so the next get reads again.
TEST(NamedSecrets, FailedReadIsAskedAgainNextTime) {
  MemoryCredentialStore store;
  store.items[kCurrent] = "key";
  store.fail_reads = "Couldn't access platform secure storage: the keyring that holds the item is locked";
  NamedSecrets secrets(store);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  store.fail_reads.reset();
  EXPECT_EQ(secrets.get("openrouter"), "key");
  EXPECT_EQ(store.reads, 2);
}

// The moved value is returned as read in this run but written trimmed under the current service,
// and the previous item is removed; the next run gets the trimmed text.
TEST(NamedSecrets, PreviousEditionValueIsMovedOnce) {
  MemoryCredentialStore store;
  store.items[kPrevious] = "  old-key\n";
  {
    NamedSecrets secrets(store);
    EXPECT_EQ(secrets.get("openrouter"), "  old-key\n");
    EXPECT_EQ(store.items.at(kCurrent), "old-key");
    EXPECT_FALSE(store.items.contains(kPrevious));
  }
  NamedSecrets next_run(store);
  EXPECT_EQ(next_run.get("openrouter"), "old-key");
}

// If the copy cannot be written, the previous item stays, no current item appears, and get answers
// nullopt.
TEST(NamedSecrets, PreviousEditionItemStaysWhenItsCopyCannotBeWritten) {
  MemoryCredentialStore store;
  store.items[kPrevious] = "old-key";
  store.fail_writes = "Platform secure storage failure: no space";
  NamedSecrets secrets(store);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  EXPECT_EQ(store.items.at(kPrevious), "old-key");
  EXPECT_FALSE(store.items.contains(kCurrent));
}

// Reads of the previous edition's service fail; the current one works.
class PreviousUnreadable : public MemoryCredentialStore {
 public:
  // Counts and refuses every read under the previous service id.
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    if (service == kPreviousServiceId) {
      ++previous_reads;
      return fail("Platform secure storage failure: refused");
    }
    return MemoryCredentialStore::read(service, account);
  }
  int previous_reads = 0;
};

// Unlike a failed current read, a failed read of the previous edition is not retried within the
// run: two gets make only one such read.
TEST(NamedSecrets, PreviousEditionIsConsultedOnlyOncePerRun) {
  PreviousUnreadable store;
  store.items[kPrevious] = "old-key";
  NamedSecrets secrets(store);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
  EXPECT_EQ(store.previous_reads, 1);
}

// remove deletes both the current and the previous item and caches the absence, so the next get
// makes no read. A second remove with nothing left still succeeds.
TEST(NamedSecrets, RemoveForgetsTheValueAndThePreviousEditionsCopy) {
  MemoryCredentialStore store;
  store.items[kCurrent] = "key";
  store.items[kPrevious] = "old-key";
  {
    NamedSecrets secrets(store);
    EXPECT_EQ(secrets.get("openrouter"), "key");
    ASSERT_TRUE(secrets.remove("openrouter"));
    EXPECT_TRUE(store.items.empty());
    const int reads = store.reads;
    EXPECT_EQ(secrets.get("openrouter"), std::nullopt);
    EXPECT_EQ(store.reads, reads);
    ASSERT_TRUE(secrets.remove("openrouter"));  // nothing left to remove
  }
  NamedSecrets next_run(store);
  EXPECT_EQ(next_run.get("openrouter"), std::nullopt);
}

// A failed set or remove returns the store's text unchanged and leaves both the cached value and
// the stored item as they were.
TEST(NamedSecrets, FailedWritesAndRemovalsLeaveTheCachedValue) {
  MemoryCredentialStore store;
  NamedSecrets secrets(store);
  ASSERT_TRUE(secrets.set("openrouter", "key"));

  store.fail_writes = "Platform secure storage failure: no space";
  EXPECT_EQ(secrets.set("openrouter", "other").error(), "Platform secure storage failure: no space");
  store.fail_removes = "Couldn't access platform secure storage: the keyring that holds the item is locked";
  EXPECT_EQ(secrets.remove("openrouter").error(), *store.fail_removes);

  EXPECT_EQ(secrets.get("openrouter"), "key");
  EXPECT_EQ(store.items.at(kCurrent), "key");
  EXPECT_EQ(store.reads, 0);
}

}  // namespace
}  // namespace tessaly
