// Derived writes (a document's reading): committed on a connection of their
// own, several callers' writes in one commit, each caller answered with its
// own outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::shared_ptr<Store> library_with_table(const TempDir& dir) {
  auto store = testing::open_test_library(dir / "library");
  EXPECT_TRUE(store->with_conn([](Connection& c) { return c.exec("create table t (k text primary key)"); }));
  return store;
}

Store::DerivedWrite insert(std::string key) {
  return [key](Connection& c) -> Status {
    auto stmt = c.prepare("insert into t (k) values (?1)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, key);
    return stmt->run();
  };
}

std::int64_t rows(Store& store, std::string_view where = "1") {
  return store.with_conn([&](Connection& c) {
    return c.query_int(std::string("select count(*) from t where ") + std::string(where)).value();
  });
}

TEST(DerivedWrites, WritesHandedInTogetherAreEachAnsweredWithTheirOwnOutcome) {
  TempDir dir;
  auto store = library_with_table(dir);

  // The first write holds the commit until the others are waiting behind
  // it, so they are committed together; one of them fails after writing.
  std::latch others_started(1);
  auto first = std::async(std::launch::async, [&] {
    return store->commit_derived([&](Connection& c) -> Status {
      others_started.wait();
      std::this_thread::sleep_for(100ms);
      return insert("first")(c);
    });
  });
  std::vector<std::future<Status>> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(std::async(std::launch::async, [&, i]() -> Status {
      if (i != 3) return store->commit_derived(insert("k" + std::to_string(i)));
      return store->commit_derived([](Connection& c) -> Status {
        if (auto r = insert("half-done")(c); !r) return r;
        return fail("This reading cannot be saved.");
      });
    }));
  }
  others_started.count_down();

  EXPECT_TRUE(first.get());
  for (int i = 0; i < 6; ++i) {
    auto r = others[i].get();
    if (i == 3) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "This reading cannot be saved.");
    } else {
      EXPECT_TRUE(r) << i << ": " << r.error();
    }
  }
  // Committed and seen by the main connection; the failed write undone.
  EXPECT_EQ(rows(*store), 6);
  EXPECT_EQ(rows(*store, "k = 'half-done'"), 0);
  // A write that fails alone commits nothing either; the next one works.
  EXPECT_FALSE(store->commit_derived(insert("first")));
  EXPECT_TRUE(store->commit_derived(insert("after")));
  EXPECT_EQ(rows(*store), 7);
}

TEST(DerivedWrites, DoNotWaitForTheMainConnectionUntilItsConnectionIsClosed) {
  TempDir dir;
  auto store = library_with_table(dir);

  // Someone holds the main connection (a long search, say): a reading is
  // still saved meanwhile.
  std::latch holding(1);
  std::atomic<bool> release = false;
  auto holder = std::async(std::launch::async, [&] {
    store->with_conn([&](Connection&) {
      holding.count_down();
      while (!release) std::this_thread::sleep_for(1ms);
    });
  });
  holding.wait();
  auto saved = std::async(std::launch::async, [&] { return store->commit_derived(insert("meanwhile")); });
  EXPECT_EQ(saved.wait_for(10s), std::future_status::ready);
  release = true;
  holder.get();
  EXPECT_TRUE(saved.get());

  // Without it (the database file is about to be replaced), derived writes
  // wait for the main connection's lock like any other write.
  store->end_derived_connection();
  std::atomic<bool> released = false;
  std::latch held(1);
  auto second = std::async(std::launch::async, [&] {
    store->with_conn([&](Connection&) {
      held.count_down();
      std::this_thread::sleep_for(100ms);
      released = true;
    });
  });
  held.wait();
  EXPECT_TRUE(store->commit_derived(insert("later")));
  EXPECT_TRUE(released);
  second.get();
  EXPECT_EQ(rows(*store), 2);
}

TEST(DerivedWritesDeathTest, InsideWithConnIsALockRuleFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  auto store = library_with_table(dir);
  EXPECT_DEATH(store->with_conn([&](Connection&) { (void)store->commit_derived(insert("x")); }),
               "derived write inside with_conn");
}

}  // namespace
}  // namespace tessaly
