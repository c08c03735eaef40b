// Text recognition end to end through the engine: one text in every kind of
// image, the answer's shape, the errors, and silence on standard error.
#include "readers/recognition/text_recognition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "readers/recognition/image_decode.h"
#include "readers/image_fixtures.h"

namespace tessaly {
namespace {

using testing::image_fixture;
using testing::kFixtureText;

// Recognises on a thread of its own, which makes its own engine.
Result<std::string> recognize_on_new_thread(const Bytes& image) {
  Result<std::string> out = fail("not run");
  std::thread([&] { out = recognize_text(image); }).join();
  return out;
}

TEST(TextRecognition, OneTextFromEveryKindOfImage) {
  // Side by side, each on its own thread and engine, as the reading workers
  // run them.
  const std::vector<std::string> names = {"text.png", "text.jpg",  "text.webp",      "text.tif",
                                          "text.gif", "text.heic", "text-turned.jpg"};
  std::vector<Result<std::string>> results(names.size(), fail("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = recognize_text(image_fixture(names[i])); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << names[i] << ": " << results[i].error();
    EXPECT_EQ(*results[i], kFixtureText) << names[i];
  }
}

// Lets the pool release every idle engine (and those given back later), so
// the next call makes one anew whatever the tests before it left.
void without_idle_engines() {
  set_recognition_engine_idle_time(std::chrono::milliseconds(0));
  for (int waited = 0; waited < 600 && live_recognition_engines() > 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(TextRecognition, EnginesAreMadeAsCallsNeedThemReusedAndReleasedWhenIdle) {
  without_idle_engines();
  set_recognition_engine_idle_time(std::chrono::minutes(10));
  ASSERT_EQ(live_recognition_engines(), 0u);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([] { EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText); });
  for (auto& t : threads) t.join();
  const std::size_t made = live_recognition_engines();
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, 3u) << "more engines than calls in flight";

  // Calls one after another take the idle engines rather than making more.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(recognize_text(image_fixture("text.gif")), kFixtureText);
  EXPECT_EQ(live_recognition_engines(), made);

  // Idle past the idle time, every engine is released.
  set_recognition_engine_idle_time(std::chrono::milliseconds(50));
  for (int waited = 0; waited < 600 && live_recognition_engines() > 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(live_recognition_engines(), 0u);

  // And a later call makes one again.
  set_recognition_engine_idle_time(std::chrono::minutes(10));
  EXPECT_EQ(recognize_text(image_fixture("text.png")), kFixtureText);
  EXPECT_EQ(live_recognition_engines(), 1u);
  set_recognition_engine_idle_time(kRecognitionEngineIdleTime);
}

TEST(TextRecognition, AnEngineReadsOnePageAfterAnother) {
  // The second page must not carry anything over from the first.
  EXPECT_EQ(recognize_text(image_fixture("text.png")).value_or("error"), kFixtureText);
  EXPECT_EQ(recognize_text(image_fixture("blank.png")).value_or("error"), "");
  EXPECT_EQ(recognize_text(image_fixture("text.gif")).value_or("error"), kFixtureText);
}

TEST(TextRecognition, AnImageWithoutTextIsTheEmptyTextAndPrintsNothing) {
  // blank.png carries no resolution, which the engine would otherwise
  // mention, and an empty page, which it would report.
  ::testing::internal::CaptureStderr();
  auto text = recognize_text(image_fixture("blank.png"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "");
}

TEST(TextRecognition, DecodingErrorsAreTheAnswer) {
  auto not_image = recognize_text(to_bytes("%PDF-1.4\n%%EOF\n"));
  ASSERT_FALSE(not_image.has_value());
  EXPECT_EQ(not_image.error(), kImageUnreadableText);
  auto huge = recognize_text(image_fixture("huge.png"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), kImageTooLargeText);
}

TEST(TextRecognition, APagePastItsDeadlineIsTooLargeAndTheEngineReadsOn) {
  // The engine gives a page up between words once its time is over; a
  // millisecond is over before the first word.
  auto late = recognize_text(image_fixture("text.png"), std::chrono::milliseconds(1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), kImageTooLargeText);
  EXPECT_EQ(recognize_text(image_fixture("text.png")).value_or("error"), kFixtureText);
}

TEST(TextRecognition, MissingModelsAreNamedAndPrintNothing) {
  testing::TempDir models;
  testing::ScopedEnv prefix("TESSDATA_PREFIX", models.path().string() + "/");
  without_idle_engines();  // an engine already made would not look for models

  ::testing::internal::CaptureStderr();
  auto none = recognize_on_new_thread(image_fixture("text.png"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Text recognition is not available: the eng+spa language models could not be loaded");

  // With English alone the engine would go on; the answer must not depend on
  // which models happen to be installed.
  const std::filesystem::path english = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
  if (!std::filesystem::exists(english)) GTEST_SKIP() << "no English model at " << english;
  std::filesystem::create_symlink(english, models / "eng.traineddata");
  ::testing::internal::CaptureStderr();
  auto english_only = recognize_on_new_thread(image_fixture("text.png"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(english_only.has_value());
  EXPECT_EQ(english_only.error(), "Text recognition is not available: the spa language model could not be loaded");
  set_recognition_engine_idle_time(kRecognitionEngineIdleTime);
}

}  // namespace
}  // namespace tessaly
