// Every call is answered exactly once, also when the answering path is lost,
// and the reading commands answer later, on the main thread, in any order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "commands/command_table.h"
#include "support/fake_app.h"
#include "commands/worker_pool.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

using testing::describe;
using testing::FakeApp;
using testing::json_call;
using testing::Replies;

TEST(ReplyOnce, DroppedUnansweredRejects) {
  Replies replies;
  { ReplyOnce reply("read_docx", replies.responder()); }
  ASSERT_EQ(replies.got.size(), 1u);
  EXPECT_EQ(describe(replies.got[0]), "err:" + unanswered_text("read_docx"));

  // Moving the channel moves the duty to answer; only the last owner answers.
  Replies moved;
  {
    ReplyOnce first("x", moved.responder());
    ReplyOnce second(std::move(first));
    second.send(Reply::ok_json("1"));
  }
  ASSERT_EQ(moved.got.size(), 1u);
  EXPECT_EQ(describe(moved.got[0]), "ok:1");
}

TEST(ReplyOnceDeathTest, SecondAnswerEndsTheProcess) {
  EXPECT_DEATH(
      {
        ReplyOnce reply("x", [](Reply) {});
        reply.send(Reply::ok_json("null"));
        reply.send(Reply::ok_json("null"));
      },
      "answered twice");
}

TEST(ReadingWorkers, OneThreadPerCoreMadeOnceForEachPool) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(reading_workers().thread_count(), cores);
  EXPECT_GT(recognition_workers().thread_count(), cores);
  EXPECT_EQ(&reading_workers(), &reading_workers());
  EXPECT_NE(&reading_workers(), &recognition_workers());
}

// Recognition calls mostly wait (for their turn, then for the process that
// reads them): calls waiting on every core keep no later call from starting.
TEST(ReadingWorkers, RecognitionCallsAllRunAtOnceBeyondTheCores) {
  const std::size_t calls = std::max(1u, std::thread::hardware_concurrency()) + 2;
  struct Shared {
    std::atomic<std::size_t> running = 0;
    std::latch release{1};
  };
  auto shared = std::make_shared<Shared>();  // outlives the test in the tasks that still hold it
  for (std::size_t i = 0; i < calls; ++i) {
    recognition_workers().post([shared] {
      ++shared->running;
      shared->release.wait();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shared->running < calls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(shared->running, calls);
  shared->release.count_down();
}

// The workers of both pools started and waiting, so that only a wake-up
// sets them going.
void let_workers_fall_asleep() {
  for (WorkerPool* pool : {&reading_workers(), &recognition_workers()}) {
    std::latch started(1);
    pool->post([&started] { started.count_down(); });
    started.wait();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Tasks queued while the wake-ups are held are all run once they end: more
// tasks than workers, in both pools, under a guard inside another.
TEST(ReadingWorkers, TasksQueuedWithWakesHeldAllRunAfterwards) {
  const std::size_t tasks = 3 * reading_workers().thread_count() + 1;
  std::atomic<std::size_t> ran = 0;
  let_workers_fall_asleep();
  {
    WakeTogether outer;
    {
      WakeTogether inner;
      for (std::size_t i = 0; i < tasks; ++i) reading_workers().post([&ran] { ++ran; });
    }
    recognition_workers().post([&ran] { ++ran; });
    recognition_workers().post([&ran] { ++ran; });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran < tasks + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran, tasks + 2);
}

class AsyncDispatch : public ::testing::Test {
 protected:
  AsyncDispatch() : dispatcher_(app_, make_table()) {}

  CommandTable make_table() {
    CommandTable table;
    // "slow" finishes only when the test lets it, after the reply of "fast"
    // dispatched later has arrived.
    table.add(
        "slow", needs::nothing, args(arg::text("id")),
        [this](std::string id) -> Result<std::string> {
          release_slow_.wait();
          return id + " on " + (std::this_thread::get_id() == main_ ? "main" : "worker");
        },
        RunOn::workers);
    table.add(
        "slow_recognition", needs::nothing, args(arg::text("id")),
        [this](std::string id) -> Result<std::string> {
          release_slow_.wait();
          return id;
        },
        RunOn::recognition_workers);
    table.add(
        "fast", needs::nothing, args(arg::text("id")), [](std::string id) -> Result<std::string> { return id; },
        RunOn::workers);
    // "marked", on the main thread, waits a while for a worker to have run
    // "mark", as a command that holds the main thread for a prompt would.
    table.add(
        "mark", needs::nothing, no_args, [this]() -> Result<bool> { return marked_ = true; }, RunOn::workers);
    table.add("marked", needs::nothing, no_args, [this]() -> Result<bool> {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!marked_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return marked_.load();
    });
    table.add(
        "stored", needs::store, args(arg::text("id")), [](Store&, std::string id) -> Result<std::string> { return id; },
        RunOn::workers);
    table.add(
        "slow_in_line", needs::nothing, args(arg::text("id")),
        [this](std::string id) -> Result<std::string> {
          release_slow_.wait();
          return id;
        },
        RunOn::workers_overlapping);
    table.add("in_place", needs::nothing, args(arg::text("id")),
              [](std::string id) -> Result<std::string> { return id; });
    return table;
  }

  const std::thread::id main_ = std::this_thread::get_id();
  std::latch release_slow_{1};
  std::atomic<bool> marked_ = false;
  FakeApp app_;
  Dispatcher dispatcher_;
};

TEST_F(AsyncDispatch, RepliesComeLaterOnTheMainThreadInAnyOrder) {
  if (reading_workers().thread_count() < 2) GTEST_SKIP() << "needs two cores";
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto responder = [&](Reply r) {
    order.push_back(describe(r));
    threads.push_back(std::this_thread::get_id());
  };
  ASSERT_TRUE(dispatcher_.dispatch(json_call("slow", R"({"id": "a"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("fast", R"({"id": "b"})"), responder));
  EXPECT_TRUE(order.empty());  // nothing is answered inside dispatch
  app_.run_posted(1);
  release_slow_.count_down();
  app_.run_posted(1);
  EXPECT_EQ(order, (std::vector<std::string>{R"(ok:"b")", R"(ok:"a on worker")"}));
  EXPECT_EQ(threads, (std::vector<std::thread::id>{main_, main_}));
}

// A call in place waits for the overlapping call before it and answers
// after it; a reading task does not wait for an overlapping call, but one
// queued after a call that waits starts once that call has run.
TEST_F(AsyncDispatch, CallsInPlaceWaitForTheOverlappingCallsBeforeThem) {
  if (reading_workers().thread_count() < 2) GTEST_SKIP() << "needs two cores";
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  ASSERT_TRUE(dispatcher_.dispatch(json_call("slow_in_line", R"({"id": "reading"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("fast", R"({"id": "task beside it"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("in_place", R"({"id": "after the reading"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("fast", R"({"id": "task after that"})"), responder));
  ASSERT_TRUE(app_.run_posted_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{R"(ok:"task beside it")"}));
  release_slow_.count_down();
  ASSERT_TRUE(app_.run_posted_until([&] { return got.size() == 4; }));
  EXPECT_EQ(got, (std::vector<std::string>{R"(ok:"task beside it")", R"(ok:"reading")", R"(ok:"after the reading")",
                                           R"(ok:"task after that")"}));
}

TEST_F(AsyncDispatch, QuickReadsDoNotWaitForRecognitionHoldingEveryThread) {
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  const std::size_t held = recognition_workers().thread_count();
  for (std::size_t i = 0; i < held; ++i)
    ASSERT_TRUE(dispatcher_.dispatch(json_call("slow_recognition", R"({"id": "scan"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("fast", R"({"id": "word file"})"), responder));
  app_.run_posted(1);
  EXPECT_EQ(got, (std::vector<std::string>{R"(ok:"word file")"}));
  release_slow_.count_down();
  app_.run_posted(held);
  EXPECT_EQ(got.size(), held + 1);
}

// A message's calls are queued with the wake-ups held; a call that keeps
// the main thread does not keep the calls before it from starting.
TEST_F(AsyncDispatch, CallsQueuedBeforeAMainThreadCallStartBeforeItEnds) {
  let_workers_fall_asleep();
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  {
    WakeTogether together;
    ASSERT_TRUE(dispatcher_.dispatch(json_call("mark", "{}"), responder));
    ASSERT_TRUE(dispatcher_.dispatch(json_call("marked", "{}"), responder));
  }
  app_.run_posted(1);
  EXPECT_EQ(got, (std::vector<std::string>{"ok:true", "ok:true"}));
}

TEST_F(AsyncDispatch, TasksDoTheirOwnStateLookupAndDecoding) {
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  ASSERT_TRUE(dispatcher_.dispatch(json_call("stored", R"({"id": "a"})"), responder));
  ASSERT_TRUE(dispatcher_.dispatch(json_call("fast", R"({"id": 5})"), responder));
  app_.run_posted(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "err:invalid args `id` for command `fast`: invalid type: integer `5`, expected a string",
                     "err:state not managed for field `store` on command `stored`. You must call `.manage()` before "
                     "using this command"}));
}

TEST_F(AsyncDispatch, TasksSeeTheStateAsItWasWhenDispatched) {
  // Every worker is held up, so the task below runs only after the main
  // thread has let go of the library (as a shut-down does).
  const std::size_t workers = reading_workers().thread_count();
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  for (std::size_t i = 0; i < workers; ++i)
    ASSERT_TRUE(dispatcher_.dispatch(json_call("slow", R"({"id": "w"})"), responder));
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn.has_value());
  app_.store = std::make_shared<Store>(std::move(*conn), derive_library_keys(MasterKey{}), "/nonexistent/files");
  ASSERT_TRUE(dispatcher_.dispatch(json_call("stored", R"({"id": "kept"})"), responder));
  app_.store.reset();
  release_slow_.count_down();
  app_.run_posted(workers + 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), R"(ok:"kept")"), 1);
}

}  // namespace
}  // namespace tessaly
