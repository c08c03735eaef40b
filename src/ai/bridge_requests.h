#pragma once
// What the AI bridge answers: one request object in, one reply object out.
//
// Request: {"method": "hello" | "search" | "page" | "snapshot", ...params}
//   hello    name (text, else "unknown")     -> {"ok": level text}
//            (a name over kMaxAiAppNameChars -> {"error": kAppNameTooLongText})
//   search   query (text, else "")           -> {"ok": [row, ...]}, at most 12
//   page     documentId (text, else ""),
//            page (signed 64-bit integer, else 0) -> {"ok": text or null}
//   snapshot                                 -> {"ok": {"contacts", "documents", "events", "facts"}},
//            fitted to kOverviewValueChars and kMaxOverviewBytes, with
//            "notice" when anything was cut or left out
// Anything else                              -> {"error": "Unknown request."}
// A database error in hello, search or snapshot is {"error": its text}; page
// never fails (null).
//
// Every object is a nlohmann::json, whose members are kept in ascending byte
// order of their keys, which is the order the reply is written in.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/bridge_protocol.h"
#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

// The reply to one request. Runs its statements on conn, so the caller holds
// the Store's lock (and only for this call: the reply is written after).
nlohmann::json answer_bridge_request(Connection& conn, const nlohmann::json& request);

// One object per row, keyed by the result column names (the alias where the
// statement gives one; of two equal names the later wins): NULL and BLOB as
// null, INTEGER as a number, REAL as a number (null when not finite), TEXT as
// a string with bytes that are not UTF-8 replaced by U+FFFD.
Result<nlohmann::json> query_json(Connection& conn, std::string_view sql,
                                  std::initializer_list<std::string_view> params = {});

// The same for a statement already prepared and bound.
Result<nlohmann::json> rows_json(Statement& stmt);

// The level stored for the application; a missing row is the database
// layer's "no rows" error.
Result<std::string> app_access_level(Connection& conn, std::string_view name);

}  // namespace tessaly
