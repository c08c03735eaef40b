/*
 * Implements the test credential store over its items map: each call takes the mutex, bumps its
 * counter, returns the injected failure text when one is set, and only otherwise touches the map.
 */
#include "support/memory_store.h"

namespace tessaly {

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // The count rises before the failure check, so a test sees every attempt, failed ones included.
  ++reads;
  if (fail_reads) return fail(*fail_reads);
  auto it = items.find({std::string(service), std::string(account)});
  // A missing pair is no error: the result holds an empty optional.
  if (it == items.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++writes;
  if (fail_writes) return fail(*fail_writes);
  items[{std::string(service), std::string(account)}] = std::string(secret);
  return ok();
}

Result<bool> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++removes;
  if (fail_removes) return fail(*fail_removes);
  // erase reports how many entries went, so false means nothing was stored under that pair.
  return items.erase({std::string(service), std::string(account)}) > 0;
}

}  // namespace tessaly
