// The headless shell's lines are a contract with outside tests and
// benchmarks; these cases pin each kind of line down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <sstream>

#include "commands/command_table.h"
#include "core/encoding.h"
#include "shell/headless/headless_shell.h"
#include "support/call_cases.h"

namespace tessaly {
namespace {

// Pipe owns both descriptors and closes them on destruction. close_write sets the end to -1, so
// calling it twice closes only once.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_write();
    if (read_end >= 0) ::close(read_end);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// The test's write end is closed first so read returns 0 once written data runs out instead of
// blocking. getline drops the newlines.
std::vector<std::string> drain_lines(Pipe& out) {
  out.close_write();
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out.read_end, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// release_slow lets a test hold the slow commands until it counts down; with null they return at
// once. blob replies with the raw body, or the bytes "json" when the call has none, followed by
// the x-tessaly-name header's value. The call sent "X-Tessaly-Name", so header names reach the
// command lowercased.
CommandTable test_table(std::latch* release_slow = nullptr) {
  CommandTable table;
  table.add("echo", needs::nothing, args(arg::any_json("value")),
            [](nlohmann::json value) -> Result<nlohmann::json> { return value; });
  table.add("blob", needs::nothing, args(arg::whole_call()), [](Call call) -> Result<Bytes> {
    Bytes out = std::holds_alternative<Bytes>(call.body) ? std::get<Bytes>(call.body) : to_bytes("json");
    for (char c : call.headers["x-tessaly-name"]) out.push_back(static_cast<std::uint8_t>(c));
    return out;
  });
  table.add("refuse", needs::nothing, no_args, []() -> Status { return fail("Unknown secret."); });
  table.add("tell", needs::app, no_args, [](AppHandle& app) -> Status {
    // The event's keys come out sorted, a before b, on their own line ahead of the call's reply.
    app.emit("cloud-sign-in", nlohmann::json{{"b", 1}, {"a", 2}});
    return ok();
  });
  table.add(
      "slow", needs::nothing, no_args,
      [release_slow]() -> Result<std::string> {
        if (release_slow) release_slow->wait();
        return "slow";
      },
      RunOn::workers);
  table.add(
      "quick", needs::nothing, no_args, []() -> Result<std::string> { return "quick"; }, RunOn::workers);
  table.add(
      "slow_in_line", needs::nothing, no_args,
      [release_slow]() -> Result<std::string> {
        if (release_slow) release_slow->wait();
        return "slow in line";
      },
      RunOn::workers_overlapping);
  // The reply shows each raw CR and LF turned into a space, keeping the answer on one line. The
  // escaped \n inside the string is left alone.
  table.add("laid_out", needs::nothing, no_args,
            []() -> Result<JsonText> { return JsonText{"{\n  \"a\": \"x\\ny\",\r\n  \"b\": [1]\n}"}; });
  return table;
}

// Sixteen input lines give seventeen replies because tell writes an event line before its reply.
// Calls without a usable id, or lines that don't parse, get a null id. A wrongly cased command
// name is "unhandled" rather than an error.
TEST(HeadlessShell, OneLinePerCall) {
  Pipe in, out;
  HeadlessShell shell(in.read_end, out.write_end);
  Dispatcher dispatcher(shell, test_table());
  const std::string too_deep(200, '[');
  const char* input[] = {
      R"({"id": 1, "cmd": "echo", "args": {"value": {"z": 1, "a": [true]}}})",
      R"({"id": {"n": [2]}, "cmd": "echo", "args": {"value": "é\n"}})",
      R"({"id": 3, "cmd": "echo"})",
      R"({"id": 4, "cmd": "blob", "raw": "AAH/", "headers": {"X-Tessaly-Name": "AB"}})",
      R"({"id": 5, "cmd": "blob"})",
      R"({"id": 6, "cmd": "refuse"})",
      R"({"id": 7, "cmd": "Echo"})",
      R"({"cmd": "tell"})",
      R"({"id": 8, "cmd": "blob", "raw": "AAH"})",
      R"({"id": 9, "cmd": 5})",
      R"({"id": 10, "cmd": "blob", "headers": {"a": 1}})",
      R"([1, 2])",
      R"({"id": 11,)",
      too_deep.c_str(),
      R"({"id": 1e400, "cmd": "echo"})",
      R"({"id": 12, "cmd": "laid_out"})",
  };
  for (const char* line : input) shell.handle_line(line, dispatcher);
  // None of these commands runs on workers, so every reply is written before handle_line returns.
  EXPECT_EQ(shell.outstanding(), 0u);
  auto lines = drain_lines(out);
  // The 200 nested brackets exceed the 128-level limit. The 1e400 id overflows the parser, and the
  // reply carries the parser's own message.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":{"a":[true],"z":1}})");
  EXPECT_EQ(lines[1], R"({"id":{"n":[2]},"ok":"é\n"})");
  EXPECT_EQ(lines[2], R"({"id":3,"err":"command echo missing required key value"})");
  EXPECT_EQ(lines[3], R"({"id":4,"raw":"AAH/QUI="})");
  EXPECT_EQ(lines[4], R"({"id":5,"raw":"anNvbg=="})");
  EXPECT_EQ(lines[5], R"({"id":6,"err":"Unknown secret."})");
  EXPECT_EQ(lines[6], R"({"id":7,"unhandled":"Command Echo not found."})");
  EXPECT_EQ(lines[7], R"({"event":"cloud-sign-in","payload":{"a":2,"b":1}})");
  EXPECT_EQ(lines[8], R"({"id":null,"ok":null})");
  EXPECT_EQ(lines[9], R"({"id":8,"err":"\"raw\" must be a base64 string."})");
  EXPECT_EQ(lines[10], R"({"id":9,"err":"A call needs \"cmd\", the command name as a string."})");
  EXPECT_EQ(lines[11], R"({"id":10,"err":"\"headers\" must be an object of strings."})");
  EXPECT_EQ(lines[12], R"({"id":null,"err":"A call must be a JSON object."})");
  EXPECT_EQ(lines[13].rfind(R"({"id":null,"err":"The line is not JSON: )", 0), 0u) << lines[13];
  EXPECT_EQ(lines[14], R"({"id":null,"err":"The line nests deeper than 128 levels."})");
  EXPECT_EQ(lines[15], R"({"id":null,"err":"The line is not JSON: number overflow parsing '1e400'"})");
  EXPECT_EQ(lines[16], R"({"id":12,"ok":{   "a": "x\ny",    "b": [1] }})");
}

// The last input line has no newline and is still answered. slow waits on the latch, so its reply
// is written after the other two, while quick and echo may finish in either order, hence the sort.
TEST(HeadlessShell, EndOfInputWaitsForEveryReply) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two cores";
  Pipe in, out;
  std::latch release_slow(1);
  HeadlessShell shell(in.read_end, out.write_end);
  Dispatcher dispatcher(shell, test_table(&release_slow));
  const std::string input =
      "{\"id\":1,\"cmd\":\"slow\"}\n{\"id\":2,\"cmd\":\"quick\"}\n{\"id\":3,\"cmd\":\"echo\",\"args\":{\"value\":3}}";
  ASSERT_EQ(::write(in.write_end, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  in.close_write();
  // The slow reply is held back until the other two have been written; the
  // shell must still be serving then, so it is released from a reply.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release_slow.count_down();
  });
  // serve returns 0 only after end of input and every outstanding reply; with slow still held it
  // keeps serving.
  EXPECT_EQ(shell.serve(dispatcher), 0);
  releaser.join();
  auto lines = drain_lines(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(), R"({"id":1,"ok":"slow"})");
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines[0], R"({"id":2,"ok":"quick"})");
  EXPECT_EQ(lines[1], R"({"id":3,"ok":3})");
}

// A call answered on a worker in its turn holds back the lines after it,
// the shell's own answers included; a reading task after a call that waits
// starts only once that call has run.
TEST(HeadlessShell, RepliesLeaveInTheOrderOfTheLines) {
  Pipe in, out;
  std::latch release_slow(1);
  HeadlessShell shell(in.read_end, out.write_end);
  Dispatcher dispatcher(shell, test_table(&release_slow));
  const std::string input =
      "{\"id\":1,\"cmd\":\"slow_in_line\"}\n{\"id\":2,\"cmd\":\"Nope\"}\n[1, 2]\n"
      "{\"id\":3,\"cmd\":\"echo\",\"args\":{\"value\":3}}\n{\"id\":4,\"cmd\":\"quick\"}\n";
  ASSERT_EQ(::write(in.write_end, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  in.close_write();
  // Whenever the slow call ends, the order is the same.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release_slow.count_down();
  });
  EXPECT_EQ(shell.serve(dispatcher), 0);
  releaser.join();
  // The unknown command and the non-object line could be answered at once, yet they wait behind
  // slow_in_line, as do echo and quick.
  EXPECT_EQ(drain_lines(out), (std::vector<std::string>{
                                  R"({"id":1,"ok":"slow in line"})",
                                  R"({"id":2,"unhandled":"Command Nope not found."})",
                                  R"({"id":null,"err":"A call must be a JSON object."})",
                                  R"({"id":3,"ok":3})",
                                  R"({"id":4,"ok":"quick"})",
                              }));
}

// 3000 replies of over 200 bytes each far exceed a pipe's buffer. The writer finishes all its
// input before the test reads any output, so the shell must keep reading while its own writes are
// blocked.
TEST(HeadlessShell, ClientMayWriteEveryCallBeforeReadingAReply) {
  // More replies than an output pipe holds: the shell must keep taking input
  // while its output waits for the client, or both ends wait for ever.
  constexpr int kCalls = 3000;
  Pipe in, out;
  HeadlessShell shell(in.read_end, out.write_end);
  Dispatcher dispatcher(shell, test_table());
  int status = -1;
  std::thread server([&] { status = shell.serve(dispatcher); });
  std::promise<void> written;
  std::thread writer([&] {
    const std::string line = R"({"id": 1, "cmd": "echo", "args": {"value": ")" + std::string(200, 'x') + "\"}}\n";
    for (int i = 0; i < kCalls; ++i)
      for (std::size_t done = 0; done < line.size();)
        done += static_cast<std::size_t>(::write(in.write_end, line.data() + done, line.size() - done));
    in.close_write();
    written.set_value();
  });
  // This waits up to 20 seconds for the writer to finish sending, before any output has been read.
  EXPECT_EQ(written.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  int lines = 0;
  char buffer[1 << 16];
  while (lines < kCalls) {
    const ssize_t n = ::read(out.read_end, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // Reads can split or join lines, so replies are counted by newlines, not by read calls.
    lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
  }
  writer.join();
  server.join();
  EXPECT_EQ(lines, kCalls);
  EXPECT_EQ(status, 0);
}

// The table holds only probe. Each shared case must give an ok reply, or an err whose text starts
// with the case's expected error.
TEST(HeadlessShell, SharedCallTable) {
  Pipe in, out;
  HeadlessShell shell(in.read_end, out.write_end);
  CommandTable table;
  table.add("probe", needs::nothing, no_args, []() -> Status { return ok(); });
  Dispatcher dispatcher(shell, std::move(table));
  const auto cases = testing::call_cases();
  for (const auto& c : cases) shell.handle_line(c.text, dispatcher);
  auto lines = drain_lines(out);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto reply = nlohmann::json::parse(lines[i]);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(reply.contains("ok")) << cases[i].name << ": " << lines[i];
    } else {
      ASSERT_TRUE(reply.contains("err")) << cases[i].name << ": " << lines[i];
      EXPECT_EQ(reply["err"].get<std::string>().rfind(cases[i].error, 0), 0u) << cases[i].name << ": " << lines[i];
    }
  }
}

}  // namespace
}  // namespace tessaly
