// Files the program writes (screenshots, exported frames, pictures saved with P) are checked
// before the first frame and written whole or not at all: into a hidden temporary file beside
// the target, put in place only once complete. A run that fails or is interrupted leaves
// whatever was there before.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

// Whether `path` could be written: its directory exists and takes new files (one is made and
// removed to be sure), its name is not too long, and it is not a directory, FIFO or device, nor a
// file we may not write. Empty, or the reason it cannot.
[[nodiscard]] std::string check_output_path(const std::string &path);

// Whether two paths name the same existing file (not merely the same name).
bool same_file(const std::string &a, const std::string &b);

// A file as the file system knows it, whatever name it goes by.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const file_identity &) const = default;
};
file_identity identity_of(const std::string &path);

// What becomes of a file already at the target: replaced, or kept (the write then fails with
// EEXIST's reason and leaves it be).
enum class existing_file { replace, keep };

// A hidden temporary file beside `path`, created empty with the mode a new file gets, for a
// writer that opens it by name (FFmpeg's): its name in `temporary`; empty, or errno's reason.
[[nodiscard]] std::string make_temporary(const std::string &path, std::string &temporary);

// Puts the complete temporary file in place as `path`, replacing what is there, or removes it;
// empty, or errno's reason (the temporary file is then removed too).
[[nodiscard]] std::string put_in_place(const std::string &temporary, const std::string &path);

// Calls `write` with a temporary file in `path`'s directory, then puts it in place as `path`. On
// any failure (of `write`, which returns its own reason, or of the file system: errno's reason)
// the temporary file is removed and the reason returned; empty on success.
[[nodiscard]] std::string
write_file_atomically(const std::string &path, const std::function<std::string(std::FILE *)> &write,
                      existing_file existing = existing_file::replace);
