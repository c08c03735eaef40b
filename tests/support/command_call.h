#pragma once
// One command called through its table as the front end calls it, on an
// application whose work runs at once (ImmediateApp), so the reply is there
// when the call returns. For the module tests that drive commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/reply_once.h"

namespace tessaly::testing {

// The reply as "ok:<json>", "raw:<bytes>" or "err:<text>"; "missing" (and a
// failed expectation) for a name the table does not hold.
inline std::string call_command(const CommandTable& table, AppHandle& app, const std::string& cmd,
                                const std::string& args) {
  Call call{cmd, nlohmann::json::parse(args), {}};
  std::optional<Reply> got;
  {
    ReplyOnce reply(cmd, [&](Reply r) { got = std::move(r); });
    const auto* entry = table.find(cmd);
    EXPECT_NE(entry, nullptr) << cmd;
    if (!entry) return "missing";
    entry->run(app, call, reply);
  }
  switch (got->kind) {
    case Reply::Kind::json:
      return "ok:" + got->json;
    case Reply::Kind::raw:
      return "raw:" + std::string(got->raw.begin(), got->raw.end());
    case Reply::Kind::error:
      return "err:" + got->error;
  }
  return "?";
}

}  // namespace tessaly::testing
