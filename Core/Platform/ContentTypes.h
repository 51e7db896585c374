#pragma once

// Any thread.

#include <optional>
#include <string>

// The system's file-type registry, over GLib's content types.
namespace ContentTypes {

// The MIME type registered for files with this extension (without the dot, as
// written); nothing when the extension names no known type.
std::optional<std::string> preferredMimeType(const std::string& extension);

}  // namespace ContentTypes
