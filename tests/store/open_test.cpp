/*
 * Tests opening the encrypted library database. open_or_encrypt_library takes a hex key and
 * handles three cases. It creates an encrypted file for a missing or empty path, and encrypts a
 * plain SQLite file in place through an ".encrypting" sibling. For any other file, it separates a
 * wrong key (key_rejected) from damage (damaged) and leaves the file unchanged. open_keyed opens
 * with a key alone, and the row collectors gather text columns.
 */
#include "store/open.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/columns.h"
#include "core/library_layout.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;

// Two keys derived from distinct test masters: kOtherKey is a well-formed key that does not open
// files made under kKey.
const std::string kKey = derive_library_keys(testing::test_master(1)).database_key;
const std::string kOtherKey = derive_library_keys(testing::test_master(2)).database_key;

TEST(OpenLibrary, MissingAndEmptyFilesOpenKeyedAndBecomeEncrypted) {
  // Both a missing file and a zero-length file must end up encrypted; the owner-only mode is
  // checked only where the open created the file.
  for (bool empty_file : {false, true}) {
    TempDir dir;
    auto path = dir / "tessaly.db";
    if (empty_file) testing::write_text(path, "");
    {
      auto conn = open_or_encrypt_library(path, kKey);
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->exec("create table t(a); insert into t values (1);"));
    }
    EXPECT_TRUE(is_encrypted_file(path));
    if (!empty_file) {
      // A database made here is the owner's alone.
      EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // Reopening under the same key and finding the one row shows the data was written under that
    // key.
    auto again = open_or_encrypt_library(path, kKey);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->query_int("select count(*) from t").value(), 1);
  }
}

TEST(OpenLibrary, WrongKeyIsRejectedSilentlyAndLeavesFileUnchanged) {
  TempDir dir;
  auto path = dir / "tessaly.db";
  { ASSERT_TRUE(open_or_encrypt_library(path, kKey)->exec("create table t(a)")); }
  auto before = testing::read_text(path);

  ::testing::internal::CaptureStderr();
  auto conn = open_or_encrypt_library(path, kOtherKey);
  std::string printed = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "The library couldn't be unlocked with the key in the Keychain.");
  EXPECT_EQ(conn.error().code, ErrorCode::key_rejected);
  // Nothing may be printed to stderr for a wrong key; the output is captured during the open to
  // check this.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(testing::read_text(path), before);
}

TEST(OpenLibrary, DamageIsNeverTakenForAWrongKey) {
  const std::string damaged =
      "The library's database is damaged: file is not a database. Restore the library folder from a backup.";
  // Expected codes per case: a flipped bit past the salt is damage under the right key but a
  // rejection under the other; a file cut to 3000 bytes is damage under both; a flipped salt bit
  // is a rejection under both.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    ErrorCode right_key, other_key;
  } cases[] = {
      {"a bit of the first page past its salt", [](auto& p) { testing::flip_bit(p, 200); }, ErrorCode::damaged,
       ErrorCode::key_rejected},
      {"cut shorter than its first page", [](auto& p) { std::filesystem::resize_file(p, 3000); }, ErrorCode::damaged,
       ErrorCode::damaged},
      // The salt every page's check depends on: no page passes under any key,
      // so only the recovery key (the kept key, refused) can tell.
      {"a bit of the salt", [](auto& p) { testing::flip_bit(p, 3); }, ErrorCode::key_rejected, ErrorCode::key_rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "tessaly.db";
    {
      auto conn = open_or_encrypt_library(path, kKey);
      // 100 rows of 200 random bytes make the file span many pages, so the damage lands inside
      // real content.
      ASSERT_TRUE(
          conn->exec("create table t(a); with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
                     "insert into t select randomblob(200) from n;"));
    }
    c.damage(path);
    auto before = testing::read_text(path);
    for (auto [key, expected] : {std::pair{kKey, c.right_key}, std::pair{kOtherKey, c.other_key}}) {
      auto conn = open_or_encrypt_library(path, key);
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().code, expected);
      // The text must match the code: the damaged message for damaged, kKeyRejectedText for
      // key_rejected.
      EXPECT_EQ(conn.error().text, expected == ErrorCode::damaged ? damaged : std::string(kKeyRejectedText));
    }
    EXPECT_EQ(testing::read_text(path), before);
  }
}

TEST(OpenLibrary, RefusesAKeyThatIsNotHex) {
  TempDir dir;
  // The key is made of quotes and SQL rather than hex digits, and must be refused instead of being
  // used.
  auto conn = open_keyed(dir / "tessaly.db", "x'; drop table t; --");
  ASSERT_FALSE(conn);
}

TEST(OpenLibrary, PlainDatabaseIsEncryptedInPlace) {
  TempDir dir;
  // The apostrophe in the folder name, the quoted table name, the fts5 table, WAL mode and
  // user_version 7 must all come through encryption intact.
  auto folder = dir / "it's library";
  std::filesystem::create_directory(folder);
  auto path = folder / "tessaly.db";
  {
    auto plain = Connection::open(path);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(
        plain->exec("pragma journal_mode = wal;"
                    "create table docs(a); insert into docs values (1), (2), (3);"
                    "create table \"odd \"\"name\"(b); insert into \"odd \"\"name\" values (1);"
                    "create virtual table pages using fts5(text); insert into pages(text) values ('hello world');"
                    "pragma user_version = 7;"));
    // A stale copy from an earlier attempt must not be used.
    testing::write_text(layout::encrypting_sibling(path), "stale");
  }
  ASSERT_FALSE(is_encrypted_file(path));

  auto conn = open_or_encrypt_library(path, kKey);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(conn->query_int("select count(*) from docs").value(), 3);
  EXPECT_EQ(conn->query_int("select count(*) from \"odd \"\"name\"").value(), 1);
  EXPECT_EQ(conn->query_int("select count(*) from pages where pages match 'hello'").value(), 1);
  EXPECT_EQ(read_user_version(*conn).value(), 7);
  conn->close();

  EXPECT_TRUE(is_encrypted_file(path));
  // After close, no ".encrypting", -wal or -shm sibling is left, and the file has mode 0600.
  for (auto suffix : {".encrypting", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(path.string() + suffix)) << suffix;
  EXPECT_EQ(testing::mode_of(path), 0600);
  // The file opens with the key given as "pragma key", not only through attach.
  auto reopened = open_keyed(path, kKey);
  ASSERT_TRUE(key_opens_database(*reopened));
}

// A short file that is not SQLite is neither taken for an encrypted library nor overwritten; the
// open fails.
TEST(OpenLibrary, ShortGarbageIsNotTakenForAnEncryptedLibrary) {
  TempDir dir;
  auto path = dir / "tessaly.db";
  testing::write_text(path, "not sqlite");
  EXPECT_FALSE(is_encrypted_file(path));
  EXPECT_FALSE(open_or_encrypt_library(path, kKey));
  EXPECT_EQ(testing::read_text(path), "not sqlite");
}

TEST(Rows, CollectorsStopAtAValueThatIsNotText) {
  TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(conn->exec("create table t(a, b); insert into t values ('x', 'y'), ('z', 'w');"));
  auto pairs = conn->prepare("select a, b from t order by a");
  auto got = collect_text_pairs(*pairs);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::pair<std::string, std::string>>{{"x", "y"}, {"z", "w"}}));

  // A null in b and an integer in a are added. Both collectors then fail: the first on the integer
  // 3, the second on the null pair.
  ASSERT_TRUE(conn->exec("insert into t values ('q', null), (3, 'v')"));
  auto texts = conn->prepare("select a from t order by rowid");
  EXPECT_FALSE(collect_texts(*texts));
  auto with_null = conn->prepare("select a, b from t where a = 'q'");
  EXPECT_FALSE(collect_text_pairs(*with_null));
}

}  // namespace
}  // namespace tessaly
