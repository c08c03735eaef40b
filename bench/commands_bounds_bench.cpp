// A value past its bound is refused before any work: a call of save_contacts
// whose one contact has a 100 MB phone number, from the call's text (as a
// shell reads it) to the bound's refusal, against the same call with a 1 KB
// phone number, also past the bound. Goal: the 100 MB refusal within 0.1 s.
// The chat's body, the largest bound, is measured the same way.
#include <fmt/core.h>

#include <optional>
#include <string>

#include "commands/call_parser.h"
#include "commands/dispatcher.h"
#include "core/text_bounds.h"
#include "people_bench_library.h"
#include "support/immediate_app.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

struct Setup {
  PeopleBenchLibrary lib;
  testing::ImmediateApp app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string document;

  Setup() {
    app.store = lib.store;
    dispatcher = std::make_unique<Dispatcher>(app);
    document = new_uuid();
    lib.exec(fmt::format(
        "insert into documents (id, title, file_name, size_bytes, sha256, stored_path, status, added_at) values "
        "('{0}', 'Letter', 'letter.pdf', 1, '{0}', '{0}', 'filed', '2024-01-01T00:00:00Z')",
        document));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string contact_call(std::size_t phone_bytes) {
  std::string text = R"({"id":1,"cmd":"save_contacts","args":{"documentId":")" + setup().document +
                     R"(","found":[{"name":"Ada Example","kind":"person","category":"work","phone":")";
  text.append(phone_bytes, '7');
  text += R"("}]}})";
  return text;
}

std::string chat_call(std::size_t body_bytes) {
  std::string text = R"({"id":1,"cmd":"save_chat","args":{"id":"c1","title":"Tax","body":")";
  text.append(body_bytes, 'b');
  text += R"("}})";
  return text;
}

// One call from its text to its answer, which must be the refusal.
void refuse(benchmark::State& state, const std::string& text, const std::string& refusal) {
  for (auto _ : state) {
    auto parsed = parse_call(text);
    std::optional<Reply> reply;
    if (parsed) setup().dispatcher->dispatch(std::move(parsed->call), [&](Reply r) { reply = std::move(r); });
    if (!reply || reply->kind != Reply::Kind::error || reply->error != refusal) {
      state.SkipWithError(("not refused as expected: " + (reply ? reply->error : std::string("no answer"))).c_str());
      return;
    }
  }
}

const std::string kPhoneRefusal =
    fmt::format("A contact's phone number is too long: it can have at most {} characters.", bound::kPhone);
const std::string kChatRefusal =
    fmt::format("A chat is too long: it can have at most {} characters.", bound::kChatBody);

void BM_PhoneOf1KB(benchmark::State& state) {
  static const std::string text = contact_call(1 << 10);
  refuse(state, text, kPhoneRefusal);
}
void BM_PhoneOf100MB(benchmark::State& state) {
  static const std::string text = contact_call(100 << 20);
  refuse(state, text, kPhoneRefusal);
}
void BM_ChatOf1MBAndABit(benchmark::State& state) {
  static const std::string text = chat_call(bound::kChatBody + 1);
  refuse(state, text, kChatRefusal);
}
void BM_ChatOf100MB(benchmark::State& state) {
  static const std::string text = chat_call(100 << 20);
  refuse(state, text, kChatRefusal);
}

BENCHMARK(BM_PhoneOf1KB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_PhoneOf100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ChatOf1MBAndABit)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ChatOf100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = best_of(reporter, "BM_PhoneOf1KB"), large = best_of(reporter, "BM_PhoneOf100MB");
  const double chat = best_of(reporter, "BM_ChatOf1MBAndABit"), chat_large = best_of(reporter, "BM_ChatOf100MB");
  fmt::print(
      "a phone number past its bound refused: 1 KB in {:.3f} ms, 100 MB in {:.1f} ms; ours/baseline = {:.0f} "
      "(goal: 100 MB within 100 ms)\n",
      small * 1e3, large * 1e3, large / small);
  fmt::print(
      "a chat past its bound refused: one character past in {:.1f} ms, 100 MB in {:.1f} ms; ours/baseline = {:.2f} "
      "(goal: 100 MB within 100 ms)\n",
      chat * 1e3, chat_large * 1e3, chat_large / chat);
  return 0;
}
