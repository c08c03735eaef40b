// The join journal's parser, which a start trusts to decide whether a crashed
// join goes back or forward. Whatever the bytes, it gives a journal or
// nothing; a journal it gives writes out to a text that parses to the very
// same journal, and that text is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/join_journal_format.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool same(const tessaly::JoinJournal& a, const tessaly::JoinJournal& b) {
  return a.complete == b.complete && a.old_key_check == b.old_key_check && a.new_key_check == b.new_key_check &&
         a.backup == b.backup && a.database == b.database && a.staged_database == b.staged_database &&
         a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  auto parsed = parse_join_journal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  check(parsed->old_key_check.size() == 64 && parsed->new_key_check.size() == 64);
  check(!parsed->backup.empty() && !parsed->database.empty() && !parsed->staged_database.empty());
  for (const auto& [stored, staged] : parsed->files) check(!stored.empty() && !staged.empty());
  const std::string text = join_journal_text(*parsed);
  auto again = parse_join_journal(text);
  check(again && same(*parsed, *again));
  check(join_journal_text(*again) == text);
  return 0;
}
