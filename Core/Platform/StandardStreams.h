#pragma once

// One call at a time: the worker's loop thread owns its standard streams.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// The worker's standard input and output, over read/write on fds 0 and 1.
namespace StandardStreams {

// Points descriptor 2 at /dev/null (at a pipe nobody reads when that cannot be
// opened), so that whatever a library writes to stderr goes nowhere and the
// descriptor never falls to a file opened later.
void silenceErrors();

// The worker reads its input in pieces of this size.
inline constexpr size_t kInputChunk = 65536;

// Blocks until input arrives; the bytes read, 0 at end of input, -1 on error.
ssize_t read(char* buffer, size_t size);

// Writes all of `bytes` or fails.
bool write(std::string_view bytes);

}  // namespace StandardStreams
