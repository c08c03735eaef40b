#pragma once
// Saved conversations with the assistant. The front end owns a chat's id and
// its body (a JSON text this side never parses); the library keeps them so a
// conversation survives a restart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "people/records.h"
#include "store/store.h"

namespace tessaly {

// Most recently saved first; of chats saved within one second, the one first
// saved later comes first.
Result<std::vector<ChatSummary>> list_chats(Store& store);

// The body exactly as saved; none when no chat has the id.
Result<std::optional<std::string>> get_chat(Store& store, std::string_view id);

// Inserts the chat, or replaces the title and body of the one with that id
// (which keeps its creation time and its place); the title is trimmed.
Status save_chat(Store& store, std::string_view id, std::string_view title, std::string_view body);

// An id without a chat is not an error.
Status delete_chat(Store& store, std::string_view id);

}  // namespace tessaly
