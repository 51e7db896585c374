/*
 * Hands one GLib log domain's messages, at every level including fatal ones, and every domain
 * without its own handler, to a callback that drops them.
 */
#include "Core/Platform/GLibLog.h"

#include <glib.h>

namespace GLibLog {

namespace {
void silentLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
}  // namespace

void silence(const char* domain) {
    g_log_set_handler(
        domain,
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        silentLog, nullptr);
    // GLib's default handler serves every domain that has no handler of its own, so replacing it
    // silences those domains too.
    g_log_set_default_handler(silentLog, nullptr);
}

}  // namespace GLibLog
