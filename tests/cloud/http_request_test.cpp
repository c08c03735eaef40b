#include "cloud/sign_in/http_request.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaly {
namespace {

using State = HttpRequestReader::State;

// The bytes fed in chunks of the given size (0: all at once), the stream
// ended after them when ends; the outcome as one comparable text.
std::string read_request(const std::string& bytes, std::size_t chunk, bool ends) {
  HttpRequestReader reader;
  std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    auto piece = std::string_view(bytes).substr(at, step);
    reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
  }
  if (ends) reader.end_of_stream();
  switch (reader.state()) {
    case State::more:
      return "more";
    case State::closed:
      return "closed";
    case State::bad:
      return "bad";
    case State::ready:
      break;
  }
  const auto& r = reader.request();
  std::string out = fmt::format("{} {} body={}", r.method, r.target, r.body);
  for (const auto& [name, value] : r.headers) out += fmt::format(" [{}|{}]", name, value);
  return out;
}

TEST(HttpRequest, ReadsHeadAndBodyWhateverTheChunks) {
  const std::string big_body(20000, 'b');
  const std::string padding(HttpRequestReader::kMaxHead - 19, 'p');  // a head of exactly 65,536 bytes
  struct Case {
    std::string bytes;
    bool ends;
    std::string outcome;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nHost:  localhost:1 \r\n\r\n", false, "GET /x body= [Host|localhost:1]"},
      {"GET /x HTTP/1.1\nHost: a\n\r\n\r\n", false, "GET /x body= [Host|a]"},
      {"GET  \t/x?a=1\r\n\r\nignored", false, "GET /x?a=1 body="},
      {"GET /\xff HTTP/1.1\r\n\r\n", false, "GET /\xef\xbf\xbd body="},
      {"GET\r\n\r\n", false, "closed"},
      {"\r\n\r\n", false, "closed"},
      {"GET /x HTTP/1.1\r\n", false, "more"},
      {"GET /x HTTP/1.1\r\n", true, "closed"},
      {"", true, "closed"},
      // Content-Length: the first line that names it and holds a number.
      {"POST /t\r\nContent-Length: 5\r\n\r\nhello world", false, "POST /t body=hello [Content-Length|5]"},
      {"POST /t\r\nCONTENT-LENGTH: +3\r\n\r\nabcdef", false, "POST /t body=abc [CONTENT-LENGTH|+3]"},
      {"POST /t\r\nContent-Length : 3\r\n\r\nabc", false, "POST /t body= [Content-Length |3]"},
      {"POST /t\r\ncontent-length: x\r\n\r\nabc", false, "POST /t body= [content-length|x]"},
      // A length that could be read two ways is refused whole.
      {"POST /t\r\ncontent-length: x\r\nContent-length: 2\r\n\r\nabc", false, "bad"},
      {"POST /t\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false, "bad"},
      {"POST /t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, "bad"},
      {"POST /t\r\ntransfer-encoding: chunked\r\ncontent-length: 3\r\n\r\nabc", false, "bad"},
      {"POST /t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
       "POST /t body= [Transfer-Encoding|chunked]"},
      {"POST /t\r\nContent-Length: 99999999999999999999\r\n\r\nabc", false,
       "POST /t body= [Content-Length|99999999999999999999]"},
      {"POST /t\r\n\r\nabc", false, "POST /t body="},
      // A body cut short by the end of the stream is what came.
      {"POST /t\r\nContent-Length: 9\r\n\r\nabc", false, "more"},
      {"POST /t\r\nContent-Length: 9\r\n\r\nabc", true, "POST /t body=abc [Content-Length|9]"},
      // At most 16,384 bytes of body.
      {"POST /t\r\nContent-Length: 20000\r\n\r\n" + big_body, false,
       "POST /t body=" + big_body.substr(0, HttpRequestReader::kMaxBody) + " [Content-Length|20000]"},
      // A head of 65,536 bytes is read; one byte more, and the connection closes.
      {"GET /x\r\nX-Pad: " + padding + "\r\n\r\n", false, "GET /x body= [X-Pad|" + padding + "]"},
      {"GET /x\r\nX-Pad: " + padding + "p\r\n\r\n", false, "closed"},
      {std::string(HttpRequestReader::kMaxHead, 'a'), false, "closed"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {0, 1, 3, 4096}) {
      EXPECT_EQ(read_request(c.bytes, chunk, c.ends), c.outcome)
          << "chunks of " << chunk << ": " << c.bytes.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace tessaly
