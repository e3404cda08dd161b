#include "formats.hpp"
#include "wording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// LAZ before LAS: both start with LAS's signature, LAZ marks its point format byte.
constexpr cloud_format formats[] = {
    {"LAZ", looks_like_laz, read_laz, 'z'}, {"LAS", looks_like_las, read_las, 'z'},
    {"PLY", looks_like_ply, read_ply, 'y'}, {"PCD", looks_like_pcd, read_pcd, 'z'},
    {"PTS", looks_like_pts, read_pts, 'z'}, {"XYZ", looks_like_text, read_xyz, 'y'},
};

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using owned_file = std::unique_ptr<std::FILE, file_closer>;

const char *kind_of(mode_t mode) {
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
                            : "not a regular file";
}

// Opened without blocking (a FIFO with no writer would wait for ever in a plain open), then
// refused unless it is a regular file.
owned_file open_regular(const std::string &path, struct stat &info, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISREG(info.st_mode) ? std::strerror(errno)
                                      : std::string(kind_of(info.st_mode)) + ", not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    owned_file file(::fdopen(fd, "rb"));
    if (!file) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

} // namespace

std::span<const cloud_format> cloud_formats() {
    return formats;
}

const cloud_format *format_of(std::string_view head) {
    for (const cloud_format &f : formats) {
        if (f.sniff(head)) {
            return &f;
        }
    }
    return nullptr;
}

load_result load_point_cloud(const std::string &path, point_sink &sink) {
    load_result result;
    const std::string name = printable(path) + ": ";
    struct stat info {};
    const owned_file file = open_regular(path, info, result.error);
    if (!file) {
        result.error = name + result.error;
        return result;
    }
    char head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    std::rewind(file.get());
    result.format = format_of(std::string_view(head, n));
    if (result.format == nullptr) {
        std::string known;
        for (std::size_t i = 0; i < std::size(formats); ++i) {
            known += std::string(i == 0 ? "" : i + 1 == std::size(formats) ? " or " : ", ");
            known += formats[i].name;
        }
        result.error = name + "unknown format: not " + known;
        return result;
    }
    byte_source in(file.get());
    read_result read = result.format->read(in, std::uint64_t(info.st_size), sink);
    if (read.error.empty() && std::ferror(file.get())) {
        read.error = std::string("read error: ") + std::strerror(errno);
    }
    if (!read.error.empty()) {
        result.error = name + read.error;
    }
    for (const std::string &warning : read.warnings) {
        result.warnings.push_back(name + "warning: " + warning);
    }
    return result;
}
