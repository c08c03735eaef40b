#include "secrets/named_secrets.h"

#include "core/text.h"

namespace tessaly {
namespace {

constexpr std::string_view kOpenRouter = "openrouter";

bool is_known(std::string_view name) { return name == kOpenRouter; }

Status store_secret(CredentialStore& store, std::string_view name, std::string_view value) {
  if (!is_known(name)) return fail("Unknown secret.");
  return store.write(kServiceId, name, text::trim_view(value));
}

}  // namespace

// The cache holds only settled answers: a value, or "no item anywhere". A
// failed read (a refused prompt, a locked keyring) is left out so the next
// read asks the store again instead of hiding the key for the whole run.
std::optional<std::string> NamedSecrets::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  if (!is_known(name)) return std::nullopt;

  auto current = store_.read(kServiceId, name);
  if (!current) return std::nullopt;
  if (*current) {
    cache_.emplace(std::string(name), *current);
    return *current;
  }

  // The previous edition's item is looked at once per run, by the first read
  // that finds nothing under the current service.
  if (legacy_checked_.exchange(true)) {
    cache_.emplace(std::string(name), std::nullopt);
    return std::nullopt;
  }
  auto previous = store_.read(kPreviousServiceId, name);
  if (!previous) return std::nullopt;
  if (!*previous) {
    cache_.emplace(std::string(name), std::nullopt);
    return std::nullopt;
  }
  // The old item goes only once its copy is safely under the current service.
  if (!store_secret(store_, name, **previous)) return std::nullopt;
  (void)store_.remove(kPreviousServiceId, name);
  cache_.emplace(std::string(name), *previous);
  return *previous;
}

Status NamedSecrets::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (auto stored = store_secret(store_, name, value); !stored) return stored;
  cache_.insert_or_assign(std::string(name), std::string(text::trim_view(value)));
  return ok();
}

Status NamedSecrets::remove(std::string_view name) {
  if (!is_known(name)) return fail("Unknown secret.");
  // The previous edition's copy goes first: left behind, it would be moved
  // back by the first read of a later run and the removed key would return.
  if (auto removed = store_.remove(kPreviousServiceId, name); !removed) return fail(removed.error());
  if (auto removed = store_.remove(kServiceId, name); !removed) return fail(removed.error());
  std::lock_guard lock(mutex_);
  cache_.insert_or_assign(std::string(name), std::nullopt);
  return ok();
}

}  // namespace tessaly
