#pragma once
// Files that matter are replaced atomically: a temporary file in the same
// directory is written, flushed and renamed over the target, so a crash never
// leaves a truncated file behind.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace morlo {

// The text of errno as Go prints system errors: "open /x: no such file or directory".
Error SystemError(std::string_view op, std::string_view path, int errnum);

// Reads at most `limit` bytes; a longer file (or an endless one such as
// /dev/zero) fails with "read <path>: file too large: more than <limit> bytes"
// rather than filling memory.
Result<std::string> ReadFile(const std::string& path, size_t limit = SIZE_MAX);
bool FileExists(const std::string& path);

// Writes data to path atomically. The new file gets `mode`; when `mode` is
// empty, an existing file's permission bits are kept (0644 for a new file).
Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<mode_t> mode = {});

// Creates path and its missing parents with the given mode.
Result<> MkdirAll(const std::string& path, mode_t mode);

}  // namespace morlo
