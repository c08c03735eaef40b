// The Store's lock rule: a Store& operation inside with_conn, or a statement
// on the Store's connection without its lock, ends the process at once
// instead of waiting forever or racing another thread.
#include <gtest/gtest.h>

#include <thread>

#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;

TEST(StoreLockDeathTest, BreakingTheRuleEndsTheProcessNamingTheFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  auto store = testing::open_test_library(dir / "library");

  EXPECT_DEATH(store->with_conn([&](Connection&) { store->with_conn([](Connection&) {}); }),
               "lock was taken twice on one thread");

  // A connection taken out of with_conn and used later, on this thread or
  // another, has no lock behind it.
  Connection* leaked = nullptr;
  store->with_conn([&](Connection& conn) { leaked = &conn; });
  EXPECT_DEATH((void)leaked->exec("select 1"), "exec on the library's connection without its lock");
  EXPECT_DEATH((void)leaked->prepare("select 1"), "prepare on the library's connection without its lock");
  EXPECT_DEATH(
      {
        auto stmt = store->with_conn([](Connection& conn) { return conn.prepare("select 1"); });
        (void)stmt->step();
      },
      "step on the library's connection without its lock");
}

TEST(StoreLock, KeepingTheRuleWorksFromManyThreads) {
  TempDir dir;
  auto store = testing::open_test_library(dir / "library");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = store->with_conn([](Connection& conn) { return conn.query_int("select count(*) from documents"); });
        EXPECT_EQ(r.value(), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace tessaly
