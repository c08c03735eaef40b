/*
 * Tests open_listening_socket on Unix-domain paths inside a temporary folder. When it succeeds,
 * the descriptor is non-blocking and close-on-exec, and a client can connect to it. When it fails,
 * the result names the step that failed (socket, option or bind) with a nonzero errno. The
 * descriptor count is the same as before the call, so nothing is left open.
 */
#include "core/listening_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Step = ListenFailure::Step;

sockaddr_un unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size minus one bytes leaves the last byte as the zero from the
  // value-initialised struct, so sun_path is always terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Counts the entries under /proc/self/fd, which exists on Linux; only the difference between two
// calls taken the same way is used.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Gives the path as a generic sockaddr together with the options to set before binding.
Expected<UniqueFd, ListenFailure> listen_at(const fs::path& path, std::initializer_list<SocketOption> options = {}) {
  const auto address = unix_address(path);
  return open_listening_socket(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address, -1, options);
}

TEST(ListeningSocket, ListensNonBlockingAndClosedOnExec) {
  testing::TempDir dir;
  auto listener = listen_at(dir / "s.sock");
  ASSERT_TRUE(listener);
  EXPECT_TRUE(::fcntl(listener->get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(listener->get(), F_GETFD) & FD_CLOEXEC);
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = unix_address(dir / "s.sock");
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

TEST(ListeningSocket, SaysWhichStepFailedAndLeavesNothingOpen) {
  testing::TempDir dir;
  auto first = listen_at(dir / "taken.sock");
  ASSERT_TRUE(first);
  const sockaddr_in v4{};
  // An expected error of 0 accepts any errno; every case must still report a nonzero one.
  const struct {
    const char* name;
    std::function<Expected<UniqueFd, ListenFailure>()> make;
    Step step;
    int error;  // 0: any
  } cases[] = {
      {"no such family",
       [&] { return open_listening_socket(12345, reinterpret_cast<const sockaddr*>(&v4), sizeof v4, 1); }, Step::socket,
       EAFNOSUPPORT},
      {"an option the socket does not know",
       [&] {
         // SOL_SOCKET has no option 99999, so setting it fails at the option step.
         return listen_at(dir / "o.sock", {{SOL_SOCKET, 99999, 1}});
       },
       Step::option, 0},
      {"a folder that is not there", [&] { return listen_at(dir / "missing" / "s.sock"); }, Step::bind, ENOENT},
      {"a path already bound", [&] { return listen_at(dir / "taken.sock"); }, Step::bind, EADDRINUSE},
  };
  for (const auto& c : cases) {
    const int before = open_descriptors();
    auto made = c.make();
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().step, c.step) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(made.error().error, c.error) << c.name;
    }
    EXPECT_NE(made.error().error, 0) << c.name;
    // An equal count shows that the socket opened for a failed attempt was closed.
    EXPECT_EQ(open_descriptors(), before) << c.name << ": the socket is closed";
  }
  // Binding a Unix socket creates its path, so o.sock being absent shows the options are set
  // before the bind.
  EXPECT_FALSE(fs::exists(dir / "o.sock")) << "an option that fails comes before the bind";
}

}  // namespace
}  // namespace tessaly
