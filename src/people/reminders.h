#pragma once
// Once-only reminders. The front end names each due reminder by a key of its
// own (an event key, "@" and the lead time) and shows the notification only
// when its claim succeeds; claims are kept in the library, so a reminder
// fires once across restarts. No claim is ever taken back.
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// True when this call claimed the key, false when it was claimed before. Keys
// are compared exactly (nothing trimmed); the look-up and the claim run under
// one hold of the lock, so two claims of one key never both succeed.
Result<bool> claim_reminder(Store& store, std::string_view key);

}  // namespace tessaly
