#pragma once
// The people tests' library (the documents tests' library, opened with every
// module's schema additions) and the commands of the module in a table,
// called as the front end calls them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/command_groups.h"
#include "documents/library.h"
#include "support/command_call.h"
#include "support/immediate_app.h"

namespace tessaly::testing {

using PeopleLibrary = Library;

// The people commands over a PeopleLibrary.
class PeopleCommands {
 public:
  explicit PeopleCommands(PeopleLibrary& lib) {
    register_people_commands(table_);
    app_.store = std::shared_ptr<Store>(&lib.store(), [](Store*) {});
  }
  void lock() { app_.store.reset(); }

  // "ok:<json>" or "err:<text>".
  std::string call(const std::string& cmd, const std::string& args) { return call_command(table_, app_, cmd, args); }
  // The result of a call that must succeed, parsed.
  nlohmann::ordered_json ok(const std::string& cmd, const std::string& args = "{}") {
    std::string reply = call(cmd, args);
    EXPECT_TRUE(reply.starts_with("ok:")) << cmd << " " << args << ": " << reply;
    if (!reply.starts_with("ok:")) return nullptr;
    return nlohmann::ordered_json::parse(reply.substr(3));
  }

 private:
  CommandTable table_;
  testing::ImmediateApp app_;
};

}  // namespace tessaly::testing
