#pragma once
// An in-memory credential store for tests; failures can be injected.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "secrets/credential_store.h"

namespace tessaly {

class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // When set, every call of that kind fails with this text.
  std::optional<std::string> fail_reads, fail_writes, fail_removes;
  int reads = 0, writes = 0, removes = 0;

  std::map<std::pair<std::string, std::string>, std::string> items;

 private:
  std::mutex mutex_;
};

}  // namespace tessaly
