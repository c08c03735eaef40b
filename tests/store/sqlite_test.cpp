#include "store/sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaly {
namespace {

TEST(Sqlite, LinkedLibraryIsSqlcipherWithFts5) {
  testing::TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(conn) << conn.error();
  // "pragma key" answers a row; a batch must accept it.
  ASSERT_TRUE(conn->exec("pragma key = \"x'" + std::string(64, 'a') + "'\"; create table t(a);"));
  ASSERT_TRUE(conn->exec("create virtual table p using fts5(text)"));
  auto stmt = conn->prepare("insert into p(text) values (?1)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, "hello world").run());
  EXPECT_EQ(conn->query_int("select count(*) from p where p match 'hello'").value(), 1);
}

TEST(Sqlite, TransactionRollsBackWhenAbandoned) {
  testing::TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(conn->exec("create table t(a)"));
  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->exec("insert into t values (1)"));
  }
  EXPECT_EQ(conn->query_int("select count(*) from t").value(), 0);
  auto tx = Transaction::begin(*conn);
  ASSERT_TRUE(conn->exec("insert into t values (1)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(conn->query_int("select count(*) from t").value(), 1);
}

// Commands pass this text on to the reader, so it is the one they document.
TEST(Sqlite, SingleRowQueryWithoutARowSaysSo) {
  testing::TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(conn->exec("create table t(a)"));
  auto missing = conn->query_int("select a from t");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

// A kept statement is prepared once and lent out again and again, each
// time reset and with nothing bound; while it is out, the same text gets a
// statement of its own.
TEST(Sqlite, KeptStatementsAreLentCleanAndNeverTwiceAtOnce) {
  testing::TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(conn->exec("create table t(a)"));
  constexpr std::string_view kInsert = "insert into t (a) values (?1)";
  sqlite3_stmt* first_handle = nullptr;
  {
    auto first = conn->prepare_kept(kInsert);
    ASSERT_TRUE(first);
    first_handle = first->handle();
    ASSERT_TRUE(first->bind(1, "one").run());
    auto meanwhile = conn->prepare_kept(kInsert);
    ASSERT_TRUE(meanwhile);
    EXPECT_NE(meanwhile->handle(), first_handle);
    ASSERT_TRUE(meanwhile->bind(1, "two").run());
  }
  auto again = conn->prepare_kept(kInsert);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), first_handle);
  ASSERT_TRUE(again->run());  // nothing bound: null
  EXPECT_EQ(conn->query_int("select count(*) from t").value(), 3);
  EXPECT_EQ(conn->query_int("select count(*) from t where a is null").value(), 1);
  EXPECT_FALSE(conn->prepare_kept("insert into nowhere values (1)"));
}

}  // namespace
}  // namespace tessaly
