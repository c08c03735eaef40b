#pragma once
// A credential store kept in a file, for tests whose child processes must
// leave their key writes behind for the parent (a forked child's memory is
// gone with it). Every write replaces the file durably.
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "secrets/credential_store.h"

namespace tessaly::testing {

class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    if (fail_reads) return fail(*fail_reads);
    auto items = load();
    auto it = items.find(key(service, account));
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it.value().get<std::string>());
  }
  Status write(std::string_view service, std::string_view account, std::string_view secret) override {
    if (fail_writes_to == account) return fail("the keyring refused the write");
    auto items = load();
    items[key(service, account)] = std::string(secret);
    return save(items);
  }
  Result<bool> remove(std::string_view service, std::string_view account) override {
    auto items = load();
    bool had = items.erase(key(service, account)) > 0;
    if (auto r = save(items); !r) return fail(r.error());
    return had;
  }

  // The item's text, or "" when there is none.
  std::string item(std::string_view account) {
    auto got = read(kServiceId, account);
    return got && *got ? **got : "";
  }

  std::optional<std::string> fail_reads;
  std::string fail_writes_to;  // writes under this account fail

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "\n" + std::string(account);
  }
  nlohmann::json load() {
    auto bytes = read_file(file_);
    if (!bytes) return nlohmann::json::object();
    return nlohmann::json::parse(to_text(*bytes));
  }
  Status save(const nlohmann::json& items) { return write_file_durably(file_, to_bytes(items.dump())); }

  std::filesystem::path file_;
};

}  // namespace tessaly::testing
