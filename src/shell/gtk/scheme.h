#pragma once
// The application's URI scheme (kAppScheme): serves the embedded front end, decompressed, with
// its MIME type and the content-security policy as response headers.
#include <webkit2/webkit2.h>

#include <span>

#include "shell/gtk/assets.h"

namespace tessaly {

// Registers the scheme on the context as a secure origin serving table,
// all but the carry page's files.
void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table);

// Registers the scheme of earlier builds (kOldScheme), serving only the
// carry page's files of table under kOldOrigin, with their own policy.
void register_old_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table);

}  // namespace tessaly
