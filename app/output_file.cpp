#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

std::string directory_of(const std::string &path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

std::string error_text() {
    return std::strerror(errno);
}

// The mode a newly created file gets here: what the umask allows of rw-rw-rw-.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

} // namespace

std::string check_output_path(const std::string &path) {
    if (path.empty()) {
        return "no file name";
    }
    const std::string dir = directory_of(path);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        return dir + ": " + error_text();
    }
    if (!S_ISDIR(info.st_mode)) {
        return dir + " is not a directory";
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        return dir + ": " + error_text();
    }
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return "it is a directory";
        }
        if (!S_ISREG(info.st_mode)) {
            return "it is not a regular file (a FIFO, socket or device)";
        }
        if (::access(path.c_str(), W_OK) != 0) {
            return error_text();
        }
    }
    new_file_mode(); // settled now, while the program still runs on one thread
    return {};
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string write_file_atomically(const std::string &path,
                                  const std::function<std::string(std::FILE *)> &write) {
    // Hidden, and named after the target, so a leftover from a killed run explains itself.
    std::string name(1, '.');
    name += std::filesystem::path(path).filename().string();
    name += ".XXXXXX";
    std::string temporary = (std::filesystem::path(directory_of(path)) / name).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return error_text();
    }
    ::fchmod(fd, new_file_mode());
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const std::string reason = error_text();
        ::close(fd);
        ::unlink(temporary.c_str());
        return reason;
    }
    std::string reason = write(file);
    if (reason.empty() && std::fflush(file) != 0) {
        reason = error_text();
    }
    if (std::fclose(file) != 0 && reason.empty()) {
        reason = error_text();
    }
    if (reason.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = error_text();
    }
    if (!reason.empty()) {
        ::unlink(temporary.c_str());
    }
    return reason;
}
