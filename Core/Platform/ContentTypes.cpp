#include "Core/Platform/ContentTypes.h"

#include <gio/gio.h>

#include <memory>

#include "Core/Platform/Owned.h"

namespace ContentTypes {

std::optional<std::string> preferredMimeType(const std::string& extension) {
    if (extension.empty()) return std::nullopt;
    // The guess works on a name; only the extension of this one carries meaning.
    const std::string name = "file." + extension;
    gboolean uncertain = FALSE;
    Owned<gchar, g_free> type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    if (!type || uncertain || g_content_type_is_unknown(type.get())) return std::nullopt;
    Owned<gchar, g_free> mime(g_content_type_get_mime_type(type.get()));
    if (!mime) return std::nullopt;
    return std::string(mime.get());
}

}  // namespace ContentTypes
