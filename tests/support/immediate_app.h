#pragma once
// An application handle whose "main thread" is whichever thread posts: work
// posted to it runs at once, so a command answers before the call returns.
// For tests and benchmarks that drive command bodies directly.
#include <cstdlib>
#include <functional>

#include "commands/app_handle.h"

namespace tessaly::testing {

class ImmediateApp : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  [[noreturn]] void restart() override { std::abort(); }
};

}  // namespace tessaly::testing
