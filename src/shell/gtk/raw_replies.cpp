/*
 * Keeps byte buffers under random hex tokens in two process-wide stores, one for replies and one
 * for uploaded request bodies. put() stores a buffer and prunes stale ones under the mutex; take()
 * hands a buffer out once.
 */
#include "shell/gtk/raw_replies.h"

#include "core/encoding.h"
#include "core/random.h"

namespace tessaly {

namespace {
constexpr auto kUnfetchedLife = std::chrono::minutes(1);
}  // namespace

RawReplies& RawReplies::shared() {
  static RawReplies replies;
  return replies;
}

RawReplies& RawReplies::requests() {
  static RawReplies bodies;
  return bodies;
}

std::string RawReplies::put(Bytes bytes) {
  std::uint8_t secret[32];
  fill_random(secret);
  std::string token = to_hex(std::span<const std::uint8_t>(secret, sizeof secret));
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Pruning runs only inside put(), so an unfetched buffer can outlive its minute until the next
  // put() on the same store.
  std::erase_if(held_, [&](const auto& entry) { return now - entry.second.put_at > kUnfetchedLife; });
  held_.emplace(token, Held{std::make_unique<Bytes>(std::move(bytes)), now});
  return token;
}

std::unique_ptr<Bytes> RawReplies::take(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(token);
  if (it == held_.end()) return nullptr;
  auto bytes = std::move(it->second.bytes);
  held_.erase(it);
  return bytes;
}

}  // namespace tessaly
