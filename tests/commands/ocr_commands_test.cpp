// The two recognition commands through the application's own table: which
// body each takes, and that an image needs no library.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/dispatcher.h"
#include "support/fake_app.h"
#include "readers/image_fixtures.h"

namespace tessaly {
namespace {

using testing::describe;
using testing::FakeApp;
using testing::json_call;
using testing::raw_call;

// The app has no Store, as while the library is locked.
TEST(OcrCommands, AnImageIsReadWithoutALibraryAndOnlyFromARawBody) {
  FakeApp app;
  Dispatcher dispatcher(app);
  std::vector<std::string> got;
  auto responder = [&](Reply r) { got.push_back(describe(r)); };
  ASSERT_TRUE(dispatcher.dispatch(raw_call("ocr_image", testing::image_fixture("text.png")), responder));
  ASSERT_TRUE(dispatcher.dispatch(json_call("ocr_image", R"({"id": "0b6f3b1e-doc"})"), responder));
  ASSERT_TRUE(dispatcher.dispatch(json_call("ocr_document", R"({"id": "0b6f3b1e-doc"})"), responder));
  app.run_posted(3);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "err:Send the image as raw bytes.",
                     "err:state not managed for field `store` on command `ocr_document`. You must call `.manage()` "
                     "before using this command",
                     std::string("ok:") + nlohmann::json(testing::kFixtureText).dump(),
                 }));
}

}  // namespace
}  // namespace tessaly
