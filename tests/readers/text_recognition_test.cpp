// Text recognition end to end through the engine, in children of the
// recognition server as the application reads (this program's main() forks
// the starter): one text in every kind of image, the answer's shape, the
// errors, and silence on standard error.
#include "readers/recognition/text_recognition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "readers/recognition/image_decode.h"
#include "readers/image_fixtures.h"

namespace tessaly {
namespace {

using testing::image_fixture;
using testing::kFixtureText;

TEST(TextRecognition, OneTextFromEveryKindOfImage) {
  // Side by side, each on its own thread, as the recognition workers run them.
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

// The models are looked for by the server, which is started from the
// process as it was at the top of main(): each case runs this program anew
// with the models' folder set, and prints the answer as the only line of its
// standard error, where the engine would print too.
void print_answer_and_exit() {
  auto answer = recognize_text(image_fixture("text.png"));
  std::fprintf(stderr, "%s", answer ? "read" : answer.error().c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(TextRecognitionDeathTest, MissingModelsAreNamedAndPrintNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir models;
  testing::ScopedEnv prefix("TESSDATA_PREFIX", models.path().string() + "/");
  EXPECT_EXIT(print_answer_and_exit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("Text recognition is not available: the eng+spa language models could not be loaded"));

  // With English alone the engine would go on; the answer must not depend on
  // which models happen to be installed.
  const std::filesystem::path english = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
  if (!std::filesystem::exists(english)) GTEST_SKIP() << "no English model at " << english;
  std::filesystem::create_symlink(english, models / "eng.traineddata");
  EXPECT_EXIT(print_answer_and_exit(), ::testing::ExitedWithCode(0),
              ::testing::Eq("Text recognition is not available: the spa language model could not be loaded"));
}

}  // namespace
}  // namespace tessaly
