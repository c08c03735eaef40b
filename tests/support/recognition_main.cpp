// main() for the test programs that recognise text: the recognition
// starter is forked first, while the process has one thread, as the
// application's own main() does (readers/recognition/recognition_server.h).
#include <gtest/gtest.h>

#include "readers/recognition/recognition_server.h"

int main(int argc, char** argv) {
  (void)tessaly::start_recognition_server();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
