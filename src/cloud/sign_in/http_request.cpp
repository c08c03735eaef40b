/*
 * Parses an HTTP request as it arrives. feed appends bytes, and until the head is found take_head
 * rescans only the new bytes for CR LF CR LF. Once the head is found, it is split into lines and
 * words, the method, target and headers are recorded, and the body length is fixed. Later feeds
 * copy only the body still owed, and finish decodes the body and frees the buffer. A head_length_
 * of zero marks that no head has been taken yet.
 */
#include "cloud/sign_in/http_request.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace tessaly {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The head's lines: each ends at LF, a CR before the LF dropped.
std::vector<std::string_view> lines_of(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Stops after most words, so nothing after the second word is split.
  while (words.size() < most) {
    while (i < line.size() && is_blank_char(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !is_blank_char(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  // The plus is removed by hand because from_chars accepts none; a minus sign or a value beyond 64
  // bits fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lines after the request line whose field name is exactly name, any case.
std::size_t fields_named(const std::vector<std::string_view>& lines, std::string_view name) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon != std::string_view::npos && text::equals_ignoring_ascii_case(lines[i].substr(0, colon), name)) ++n;
  }
  return n;
}

std::uint64_t content_length(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!text::equals_ignoring_ascii_case(line.substr(0, colon), "content-length")) continue;
    if (auto value = unsigned_decimal(text::trim(line.substr(colon + 1)))) return *value;
  }
  return 0;
}

}  // namespace

std::vector<std::string_view> HttpRequest::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : headers) {
    if (text::equals_ignoring_ascii_case(key, name)) out.push_back(value);
  }
  return out;
}

HttpRequestReader::State HttpRequestReader::feed(std::span<const std::uint8_t> chunk) {
  // Once ready, closed or bad, the state is final and the chunk is dropped.
  if (state_ != State::more) return state_;
  if (head_length_ == 0) {
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return take_head();
  }
  // This cannot go negative, because take_head trims the buffer to at most head plus body and each
  // append is capped at want.
  std::size_t want = head_length_ + body_length_ - buffer_.size();
  buffer_.append(reinterpret_cast<const char*>(chunk.data()), std::min(chunk.size(), want));
  if (buffer_.size() == head_length_ + body_length_) return finish();
  return state_;
}

HttpRequestReader::State HttpRequestReader::end_of_stream() {
  if (state_ != State::more) return state_;
  // Without a complete head nothing is answered; with one, the body received so far is taken.
  if (head_length_ == 0) return state_ = State::closed;
  return finish();
}

HttpRequestReader::State HttpRequestReader::take_head() {
  // Only the last three bytes searched before can begin the sequence anew.
  std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
  // The head must end within kMaxHead bytes, however the bytes were cut.
  std::string_view window = std::string_view(buffer_).substr(0, kMaxHead);
  // For example, after 10 bytes have been searched the next search starts at 7, which catches a
  // sequence split across two chunks.
  auto end = window.find(kEndOfHead, from);
  searched_ = window.size();
  if (end == std::string_view::npos) {
    // Fewer than kMaxHead bytes without an end just waits for more.
    if (buffer_.size() >= kMaxHead) state_ = State::closed;
    return state_;
  }
  head_length_ = end + kEndOfHead.size();

  std::string head = text::lossy_utf8(std::string_view(buffer_).substr(0, head_length_));
  auto lines = lines_of(head);
  auto words = lines.empty() ? std::vector<std::string_view>{} : words_of(lines.front(), 2);
  if (words.size() < 2) return state_ = State::closed;
  request_.method = words[0];
  request_.target = words[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request_.headers.emplace_back(lines[i].substr(0, colon), text::trim(lines[i].substr(colon + 1)));
  }
  const std::size_t lengths = fields_named(lines, "content-length");
  // Checked before the body length is fixed; clearing the buffer drops any body bytes already
  // received.
  if (lengths > 1 || (lengths == 1 && fields_named(lines, "transfer-encoding") > 0)) {
    buffer_.clear();
    return state_ = State::bad;
  }
  // Capped at kMaxBody, so a Content-Length of 100000 reads only 16384 bytes.
  body_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(content_length(lines), kMaxBody));

  // Drops any bytes past the body that arrived along with the head.
  buffer_.resize(std::min(buffer_.size(), head_length_ + body_length_));
  if (buffer_.size() == head_length_ + body_length_) return finish();
  return state_;
}

HttpRequestReader::State HttpRequestReader::finish() {
  // Bad bytes become U+FFFD, so the decoded body can be longer than body_length_.
  request_.body = text::lossy_utf8(std::string_view(buffer_).substr(head_length_));
  buffer_.clear();
  buffer_.shrink_to_fit();
  return state_ = State::ready;
}

}  // namespace tessaly
