// Text recognition through the recognition server: pages read in its
// children side by side, the errors and the deadline carried back, a child
// that dies answered as a failure without harm to the next call, the models
// released when idle, no more children at once than the places; a server
// stopped, killed or with its socket full replaced and its pages sent
// again, the reason of a page that fails twice,
// a stopped child ended and reaped past its deadline, a stored document's
// file not held while its call waits for its turn, and what is said when no
// server can be started any more. Its own program: the starter is forked
// at the top of main, before any thread starts, as the application does;
// the watch's times are short, so that failures are found quickly.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "readers/image_fixtures.h"
#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_server.h"
#include "readers/recognition/text_recognition.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using testing::image_fixture;
using testing::kFixtureText;

constexpr auto kIdleTime = 400ms;
constexpr RecognitionWatch kWatch{.look_every = 20ms, .take_within = 30s, .grace = 300ms};

long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The process's state line ("State:\tS (sleeping)"), "" once it is gone.
std::string state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("State:", 0) == 0) return line;
  return "";
}

// Gone and reaped: no zombie left.
bool reaped(pid_t pid) { return state_of(pid).empty(); }

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// A page that takes a while: the fixture's text repeated down a tall image.
Bytes long_page() {
  const Bytes one = image_fixture("text.png");
  PIX* line = pixReadMem(one.data(), one.size());
  PIX* page = pixCreate(pixGetWidth(line), pixGetHeight(line) * 24, pixGetDepth(line));
  for (int i = 0; i < 24; ++i)
    pixRasterop(page, 0, i * pixGetHeight(line), pixGetWidth(line), pixGetHeight(line), PIX_SRC, line, 0, 0);
  l_uint8* bytes = nullptr;
  std::size_t size = 0;
  pixWriteMemPng(&bytes, &size, page, 0);
  Bytes out(bytes, bytes + size);
  lept_free(bytes);
  pixDestroy(&page);
  pixDestroy(&line);
  return out;
}

std::string long_page_text() {
  std::string text;
  for (int i = 0; i < 24; ++i) text += std::string(i ? "\n" : "") + kFixtureText;
  return text;
}

// Calls on threads of their own, answered in the order they were made.
class Calls {
 public:
  void add(Bytes page, std::chrono::milliseconds deadline = kRecognitionDeadline) {
    answers_.push_back(std::make_unique<Result<std::string>>(fail("not answered")));
    threads_.emplace_back(
        [page = std::move(page), deadline, out = answers_.back().get()] { *out = recognize_text(page, deadline); });
  }
  std::vector<Result<std::string>> answers() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::vector<Result<std::string>> out;
    for (auto& a : answers_) out.push_back(*a);
    answers_.clear();
    return out;
  }

 private:
  std::vector<std::unique_ptr<Result<std::string>>> answers_;
  std::vector<std::thread> threads_;
};

// Until the children of the calls before have ended: a call is answered
// once its answer is whole, a moment before its child has exited.
void settle() {
  EXPECT_TRUE(within(10s, [] {
    const pid_t server = recognition_server_pid();
    return server == 0 || children_of(server).empty();
  })) << "children left over";
}

// The server once it holds `children` calls, each read by a child.
pid_t server_with_children(std::size_t children) {
  pid_t server = 0;
  EXPECT_TRUE(within(30s, [&] {
    server = recognition_server_pid();
    return server > 0 && children_of(server).size() >= children;
  })) << "no server took the calls";
  return server;
}

TEST(RecognitionServer, PagesAreReadInItsChildrenSideBySide) {
  ASSERT_TRUE(recognition_server_running());
  const std::vector<std::string> names = {"text.png", "text.jpg", "text.tif", "text.gif", "text-turned.jpg"};
  Calls calls;
  for (const auto& name : names) calls.add(image_fixture(name));
  const auto answers = calls.answers();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(answers[i], kFixtureText) << names[i];
}

TEST(RecognitionServer, AnswersAndErrorsComeBackAsTheyWereGiven) {
  const struct {
    const char* what;
    Bytes image;
    std::chrono::milliseconds deadline;
    Result<std::string> want;
  } cases[] = {
      {"a page without text", image_fixture("blank.png"), kRecognitionDeadline, std::string()},
      {"no image", to_bytes("%PDF-1.4\n%%EOF\n"), kRecognitionDeadline, fail(std::string(kImageUnreadableText))},
      {"too many pixels", image_fixture("huge.png"), kRecognitionDeadline,
       fail(ErrorCode::too_large, std::string(kImageTooLargeText))},
      {"past its deadline", image_fixture("text.png"), 1ms,
       fail(ErrorCode::too_large, std::string(kImageTooLargeText))},
      {"read after all that", image_fixture("text.png"), kRecognitionDeadline, std::string(kFixtureText)},
  };
  for (const auto& c : cases) EXPECT_EQ(recognize_text(c.image, c.deadline), c.want) << c.what;
}

TEST(RecognitionServer, AChildThatDiesIsAFailureAndTheNextPageIsRead) {
  settle();
  Calls calls;
  calls.add(long_page());
  for (pid_t child : children_of(server_with_children(1))) kill(child, SIGKILL);
  EXPECT_EQ(calls.answers().front(), fail(std::string(kRecognitionFailedText)));
  EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
}

TEST(RecognitionServer, TheModelsAreReleasedWhenIdle) {
  ASSERT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
  const pid_t server = recognition_server_pid();
  // The English and Spanish models take some 30 MB; idle, they go. The
  // server's peak holds them however soon they went.
  EXPECT_TRUE(within(20s, [&] { return status_kb(server, "VmRSS") < status_kb(server, "VmHWM") - 15'000; }))
      << "still " << status_kb(server, "VmRSS") << " kB of a peak of " << status_kb(server, "VmHWM") << " kB";
  EXPECT_EQ(recognize_text(image_fixture("text.gif")), kFixtureText);
}

// The server fails with pages in flight; the next pages find it so, it is
// ended and another started, and every page is read, those it held too.
TEST(RecognitionServer, AServerThatFailsIsReplacedAndItsPagesSentAgain) {
  const struct {
    const char* what;
    int signal;
    bool fill_socket;
  } cases[] = {
      {"stopped", SIGSTOP, false},
      {"killed", SIGKILL, false},
      {"stopped with its socket full", SIGSTOP, true},
  };
  const Bytes page = long_page();
  for (const auto& c : cases) {
    settle();
    Calls calls;
    calls.add(page);
    calls.add(page);
    const pid_t server = server_with_children(2);
    kill(server, c.signal);
    if (c.fill_socket) fill_recognition_server_socket();
    calls.add(image_fixture("text.png"));
    calls.add(image_fixture("text.gif"));
    EXPECT_EQ(calls.answers(), (std::vector<Result<std::string>>{long_page_text(), long_page_text(),
                                                                 std::string(kFixtureText), std::string(kFixtureText)}))
        << c.what;
    EXPECT_TRUE(within(10s, [&] { return reaped(server); })) << c.what << ": " << state_of(server);
    EXPECT_NE(recognition_server_pid(), server) << c.what;
  }
}

// Stops or ends the next two servers found reading a call, or the next two
// children reading one, or both.
class Saboteur {
 public:
  enum class Target { server, server_and_children, children };

  Saboteur(int signal, Target target) : thread_([this, signal, target] { run(signal, target); }) {}
  ~Saboteur() { stop(); }

  // Every process it signalled.
  std::vector<pid_t> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return hit_;
  }

 private:
  void run(int signal, Target target) {
    std::set<pid_t> seen;
    int rounds = 0;
    while (rounds < 2 && !done_) {
      const pid_t server = recognition_server_pid();
      const auto children = server > 0 ? children_of(server) : std::vector<pid_t>{};
      // A server is found once it has a child; a child, once it is there.
      pid_t found = 0;
      if (target != Target::children && !children.empty()) found = server;
      for (pid_t child : children)
        if (target == Target::children && !seen.contains(child)) found = child;
      if (found == 0 || seen.contains(found)) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      seen.insert(found);
      ++rounds;
      if (target != Target::children) hit(server, signal);
      if (target == Target::children) hit(found, signal);
      if (target == Target::server_and_children)
        for (pid_t child : children) hit(child, signal);
    }
  }
  void hit(pid_t pid, int signal) {
    kill(pid, signal);
    hit_.push_back(pid);
  }

  std::vector<pid_t> hit_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// A page whose reading fails twice is answered with the reason; the second
// server's children, stopped or not, were ended and reaped.
TEST(RecognitionServer, APageThatFailsTwiceIsAnsweredWhy) {
  const struct {
    const char* what;
    int signal;
    Saboteur::Target target;
    Result<std::string> want;
  } cases[] = {
      {"the server killed", SIGKILL, Saboteur::Target::server, fail(std::string(kRecognitionFailedText))},
      {"the server and its children stopped", SIGSTOP, Saboteur::Target::server_and_children,
       fail(std::string(kRecognitionStoppedText))},
      {"the child stopped past its deadline", SIGSTOP, Saboteur::Target::children,
       fail(std::string(kRecognitionStoppedText))},
  };
  const Bytes page = long_page();
  for (const auto& c : cases) {
    settle();
    Saboteur saboteur(c.signal, c.target);
    // Only what the saboteur does ends the page before its deadline, and it
    // finds each child well within it.
    EXPECT_EQ(recognize_text(page, 3s), c.want) << c.what;
    const auto hit = saboteur.stop();
    EXPECT_GE(hit.size(), 2u) << c.what;
    for (pid_t pid : hit) EXPECT_TRUE(within(10s, [&] { return reaped(pid); })) << c.what << ": " << state_of(pid);
    EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText) << c.what;
  }
}

// A page's place is given back only once its child is gone, not when its
// answer is whole: a child that has answered still holds its memory until
// it exits, and the next page's child would hold its own beside it.
TEST(RecognitionServer, NoMoreChildrenReadAtOnceThanThePlaces) {
  const RecognitionLimits before = recognition_limits();
  RecognitionLimits two_places = before;
  two_places.places = 2;
  set_recognition_limits(two_places);
  // A slow machine reaps a child late; the place waits for it here.
  RecognitionWatch patient = kWatch;
  patient.grace = 10s;
  set_recognition_watch(patient);
  settle();

  std::atomic<bool> done = false;
  std::size_t most = 0;
  std::thread sampler([&] {
    while (!done) {
      const pid_t server = recognition_server_pid();
      if (server > 0) most = std::max(most, children_of(server).size());
      std::this_thread::sleep_for(100us);
    }
  });
  Calls calls;
  const std::vector<std::string> names = {"text.png", "text.jpg", "text.tif", "text.gif", "text.png", "text.jpg"};
  for (const auto& name : names) calls.add(image_fixture(name));
  for (const auto& answer : calls.answers()) EXPECT_EQ(answer, kFixtureText);
  done = true;
  sampler.join();
  EXPECT_LE(most, 2u);
  EXPECT_GE(most, 1u);

  set_recognition_watch(kWatch);
  set_recognition_limits(before);
}

// A stored document's call that must wait for its turn lets its file go and
// reads it again when the turn comes; one that need not wait reads it once.
TEST(RecognitionServer, ACallWaitingForItsTurnHoldsNoFileAndReadsItAgain) {
  const RecognitionLimits before = recognition_limits();
  RecognitionLimits one_place = before;
  one_place.places = 1;
  set_recognition_limits(one_place);
  settle();
  Calls first;
  first.add(long_page());
  const auto children = children_of(server_with_children(1));
  ASSERT_EQ(children.size(), 1u);
  kill(children.front(), SIGSTOP);  // the place stays taken until it is ended below

  std::atomic<int> reads = 0;
  auto read = [&]() -> Result<Bytes> {
    ++reads;
    return image_fixture("text.png");
  };
  Result<std::string> waited = fail("not answered");
  std::thread call([&] { waited = recognize_text_of(read); });
  EXPECT_TRUE(within(30s, [] { return recognition_calls_waiting() == 1; }));
  EXPECT_EQ(reads, 1);
  kill(children.front(), SIGKILL);
  call.join();
  EXPECT_EQ(first.answers().front(), fail(std::string(kRecognitionFailedText)));
  EXPECT_EQ(waited, kFixtureText);
  EXPECT_EQ(reads, 2);

  EXPECT_EQ(recognize_text_of(read), kFixtureText);
  EXPECT_EQ(reads, 3);
  set_recognition_limits(before);
}

// Run last when the tests share a process: the starter does not come back.
TEST(RecognitionServer, WithNoServerToStartEveryCallSaysSoAndStandardErrorOnce) {
  ASSERT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
  const pid_t server = recognition_server_pid();
  std::vector<pid_t> starters;
  for (pid_t child : children_of(getpid())) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "recognition-up") starters.push_back(child);
  }
  ASSERT_EQ(starters.size(), 1u);
  kill(starters.front(), SIGKILL);
  kill(server, SIGKILL);

  const auto unavailable = fail(std::string(kRecognitionUnavailablePrefix) + "its process could not be started");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(recognize_text(image_fixture("text.png")), unavailable);
  EXPECT_EQ(recognize_text(image_fixture("text.gif")), unavailable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Text recognition could not start: its starter has ended\n");
  EXPECT_FALSE(recognition_server_running());
  EXPECT_TRUE(reaped(starters.front())) << state_of(starters.front());
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  tessaly::set_recognition_engine_idle_time(tessaly::kIdleTime);
  tessaly::set_recognition_watch(tessaly::kWatch);
  if (auto started = tessaly::start_recognition_server(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
