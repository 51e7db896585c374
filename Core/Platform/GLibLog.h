#pragma once

// Any thread.

// GLib's log, which the libraries built on it report through: nothing of it
// may reach standard error.
namespace GLibLog {

// Sends the messages of `domain` (every level, fatal ones too) and of every
// domain without a handler of its own nowhere. Idempotent.
void silence(const char* domain);

}  // namespace GLibLog
