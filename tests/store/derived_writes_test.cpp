// Derived writes (a document's reading): committed on a connection of their
// own, several callers' writes in one commit, each caller answered with its
// own outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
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

TEST(DerivedWrites, WritesHandedInWithoutWaitingAreCommittedByTheThreadAtWork) {
  TempDir dir;
  auto store = library_with_table(dir);

  // Each answer is kept with the thread that gave it.
  struct Answer {
    std::string key;
    Status status;
    std::thread::id thread;
  };
  std::mutex answers_mutex;
  std::vector<Answer> answers;
  auto answered_as = [&](std::string key) {
    return [&, key](Status status) {
      std::lock_guard guard(answers_mutex);
      answers.push_back({key, std::move(status), std::this_thread::get_id()});
    };
  };

  // The first write holds its commit until the others are handed in; they
  // are handed in from this thread, which never waits for a commit.
  std::latch others_handed_in(1);
  std::latch first_started(1);
  auto first = std::async(std::launch::async, [&] {
    first_started.count_down();
    store->commit_derived_then(
        [&](Connection& c) -> Status {
          others_handed_in.wait();
          return insert("first")(c);
        },
        answered_as("first"));
  });
  first_started.wait();
  std::this_thread::sleep_for(50ms);  // the first write is being committed
  for (int i = 0; i < 20; ++i) {
    const std::string key = "k" + std::to_string(i);
    if (i == 7) {
      store->commit_derived_then(
          [](Connection& c) -> Status {
            if (auto r = insert("half-done")(c); !r) return r;
            return fail("This reading cannot be saved.");
          },
          answered_as(key));
    } else {
      store->commit_derived_then(insert(key), answered_as(key));
    }
  }
  // A caller that waits is answered too, by whichever thread commits.
  auto waiting = std::async(std::launch::async, [&] { return store->commit_derived(insert("waited")); });
  {
    std::lock_guard guard(answers_mutex);
    EXPECT_TRUE(answers.empty()) << "answered before the first commit was over";
  }
  others_handed_in.count_down();
  first.get();
  EXPECT_TRUE(waiting.get());

  std::lock_guard guard(answers_mutex);
  ASSERT_EQ(answers.size(), 21u);
  std::set<std::string> keys;
  for (const auto& a : answers) {
    keys.insert(a.key);
    EXPECT_NE(a.thread, std::this_thread::get_id()) << a.key << " was committed by the thread that handed it in";
    if (a.key == "k7") {
      ASSERT_FALSE(a.status);
      EXPECT_EQ(a.status.error(), "This reading cannot be saved.");
    } else {
      EXPECT_TRUE(a.status) << a.key << ": " << a.status.error();
    }
  }
  EXPECT_EQ(keys.size(), 21u) << "a write was answered twice";
  EXPECT_EQ(rows(*store), 21);
  EXPECT_EQ(rows(*store, "k = 'half-done'"), 0);

  // With nobody at work, the caller commits its own write before returning.
  bool done = false;
  store->commit_derived_then(insert("alone"), [&](Status s) { done = static_cast<bool>(s); });
  EXPECT_TRUE(done);
  EXPECT_EQ(rows(*store), 22);
}

// A caller that waits may be answered by another thread's commit and return
// (its thread may end) while that thread still answers the callers that did
// not wait: nothing of the waiting caller's is touched after it was answered.
TEST(DerivedWrites, WaitingCallersMayLeaveWhileTheCommitterAnswersTheOthers) {
  TempDir dir;
  auto store = library_with_table(dir);
  std::atomic<int> answered = 0;
  constexpr int kRounds = 40, kCallers = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      const std::string key = std::to_string(round) + "-" + std::to_string(i);
      callers.emplace_back([&, key, i] {
        if (i % 2 == 0) {
          EXPECT_TRUE(store->commit_derived(insert(key)));
          // What the caller's stack held is written over at once.
          volatile char scratch[4096];
          for (auto& c : scratch) c = static_cast<char>(0xA5);
        } else {
          store->commit_derived_then(insert(key), [&](Status s) {
            EXPECT_TRUE(s) << s.error();
            ++answered;
          });
        }
      });
    }
    for (auto& t : callers) t.join();
  }
  EXPECT_EQ(answered, kRounds * kCallers / 2);
  EXPECT_EQ(rows(*store), kRounds * kCallers);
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
