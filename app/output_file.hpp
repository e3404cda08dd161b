// Files the program writes (screenshots, exported frames) are checked before the first frame and
// written whole or not at all: into a temporary file beside the target, renamed into place only
// once complete. A run that fails or is interrupted leaves whatever was there before.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Whether `path` could be written: its directory exists and is writable, and the path is not a
// directory, FIFO or device, nor a file we may not write. Empty, or the reason it cannot.
std::string check_output_path(const std::string &path);

// Whether two paths name the same existing file (not merely the same name).
bool same_file(const std::string &a, const std::string &b);

// Calls `write` with a temporary file in `path`'s directory, then renames it to `path`. On any
// failure (of `write`, which returns its own reason, or of the file system: errno's reason) the
// temporary file is removed and the reason returned; empty on success.
std::string write_file_atomically(const std::string &path,
                                  const std::function<std::string(std::FILE *)> &write);
