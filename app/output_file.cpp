#include "app/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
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

// The hidden temporary name beside `path`, a mkstemp template: a dot, the target's name cut so
// that the whole stays within the longest name a directory takes, and six random characters.
std::string temporary_template(const std::string &path) {
    constexpr std::size_t added = 8; // the dot before, ".XXXXXX" after
    std::string name = std::filesystem::path(path).filename().string();
    if (name.size() > NAME_MAX - added) {
        name.resize(NAME_MAX - added);
    }
    return (std::filesystem::path(directory_of(path)) / ("." + name + ".XXXXXX")).string();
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
    if (std::filesystem::path(path).filename().string().size() > NAME_MAX) {
        return std::strerror(ENAMETOOLONG);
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
    // The temporary file the picture will be written into, made and removed: a read-only file
    // system, a full quota or a name the directory cannot take shows up now, not at the end.
    std::string temporary = temporary_template(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return dir + ": " + error_text();
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    new_file_mode(); // settled now, while the program still runs on one thread
    return {};
}

bool same_file(const std::string &a, const std::string &b) {
    const file_identity ia = identity_of(a);
    return ia.exists && ia == identity_of(b);
}

file_identity identity_of(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, true};
}

std::string make_temporary(const std::string &path, std::string &temporary) {
    temporary = temporary_template(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return error_text();
    }
    ::fchmod(fd, new_file_mode());
    ::close(fd);
    return {};
}

std::string put_in_place(const std::string &temporary, const std::string &path) {
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = error_text();
        ::unlink(temporary.c_str());
        return reason;
    }
    return {};
}

std::string write_file_atomically(const std::string &path,
                                  const std::function<std::string(std::FILE *)> &write,
                                  existing_file existing) {
    std::string temporary = temporary_template(path);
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
    // A rename replaces whatever has the name; a link never does, it fails instead.
    if (reason.empty() && existing == existing_file::replace &&
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = error_text();
    }
    if (reason.empty() && existing == existing_file::keep &&
        ::link(temporary.c_str(), path.c_str()) != 0) {
        reason = error_text();
    }
    if (!reason.empty() || existing == existing_file::keep) {
        ::unlink(temporary.c_str());
    }
    return reason;
}
