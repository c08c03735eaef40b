#pragma once
// Raw replies (a document's bytes) handed to the page by the app scheme
// instead of inside the message reply: the reply names a one-time token and
// the page fetches app://localhost/raw/<token>. The bytes then go to
// the page as they are, read from this one buffer; a text form of them
// (several times their size, and past what a reply can carry for a large
// document) is never made.
//
// Raw request bodies go the other way the same way: the page POSTs a large
// body (a page's picture for recognition) to app://localhost/raw-in/,
// gets a one-time token back and sends the call naming the token instead of
// the bytes in base64.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/bytes.h"

namespace tessaly {

inline constexpr std::string_view kRawReplyPath = "/raw/";
inline constexpr std::string_view kRawRequestPath = "/raw-in/";
// A larger body is refused; it would not be taken in base64 either.
inline constexpr std::size_t kMaxRawRequestBytes = 256u << 20;

class RawReplies {
 public:
  // Replies waiting to be fetched by the page.
  static RawReplies& shared();
  // Request bodies the page uploaded, waiting for their call.
  static RawReplies& requests();

  // Keeps the bytes under a new unguessable token and gives the token.
  // Bytes the page never fetched go after a minute.
  std::string put(Bytes bytes);
  // The bytes under token, taken away: a token serves once.
  std::unique_ptr<Bytes> take(const std::string& token);

 private:
  struct Held {
    std::unique_ptr<Bytes> bytes;
    std::chrono::steady_clock::time_point put_at;
  };
  std::mutex mutex_;
  std::map<std::string, Held> held_;
};

}  // namespace tessaly
