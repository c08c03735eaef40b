// Text recognition through the recognition server: pages read in its
// children side by side, the errors and the deadline carried back, a child
// that dies answered as a failure without harm to the next call, the models
// released when idle, and reading in the calling process once the server is
// gone. Its own program: the server is forked at the top of main, before
// any thread starts, as the application does.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <signal.h>

#include <chrono>
#include <fstream>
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

long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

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
    std::this_thread::sleep_for(5ms);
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

TEST(RecognitionServer, PagesAreReadInItsChildrenSideBySide) {
  ASSERT_TRUE(recognition_server_running());
  const std::vector<std::string> names = {"text.png", "text.jpg", "text.tif", "text.gif", "text-turned.jpg"};
  std::vector<Result<std::string>> results(names.size(), fail("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { results[i] = recognize_text(image_fixture(names[i])); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << names[i] << ": " << results[i].error();
    EXPECT_EQ(*results[i], kFixtureText) << names[i];
  }
  EXPECT_EQ(live_recognition_engines(), 0u) << "an engine was made in the application's process";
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
  const Bytes page = long_page();
  Result<std::string> answer = fail("not run");
  std::thread call([&] { answer = recognize_text(page); });
  const pid_t server = recognition_server_pid();
  ASSERT_TRUE(within(20s, [&] { return !children_of(server).empty(); })) << "no child took the page";
  for (pid_t child : children_of(server)) kill(child, SIGKILL);
  call.join();
  EXPECT_EQ(answer, fail(std::string(kRecognitionFailedText)));
  EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
}

TEST(RecognitionServer, TheModelsAreReleasedWhenIdle) {
  const pid_t server = recognition_server_pid();
  ASSERT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
  // The English and Spanish models take some 30 MB; idle, they go. The
  // server's peak holds them however soon they went.
  EXPECT_TRUE(within(20s, [&] { return status_kb(server, "VmRSS") < status_kb(server, "VmHWM") - 15'000; }))
      << "still " << status_kb(server, "VmRSS") << " kB of a peak of " << status_kb(server, "VmHWM") << " kB";
  EXPECT_EQ(recognize_text(image_fixture("text.gif")), kFixtureText);
}

// Run last when the tests share a process: the server does not come back.
TEST(RecognitionServer, OnceTheServerIsGoneTextIsReadInTheCallingProcess) {
  const pid_t server = recognition_server_pid();
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  ASSERT_TRUE(within(10s, [&] {
    std::ifstream in("/proc/" + std::to_string(server) + "/status");
    std::string state;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("State:", 0) == 0) state = line;
    return state.empty() || state.find("zombie") != std::string::npos;
  }));
  EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
  EXPECT_FALSE(recognition_server_running());
  EXPECT_EQ(recognize_text(image_fixture("text.gif")), kFixtureText);
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  tessaly::set_recognition_engine_idle_time(tessaly::kIdleTime);
  if (auto started = tessaly::start_recognition_server(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
