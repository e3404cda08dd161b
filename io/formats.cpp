#include "io/formats.hpp"
#include "io/wording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// In the order they are tried: LAZ before LAS (both start with LAS's signature, LAZ marks its
// point format byte), the text fallback last.
constexpr cloud_format formats[] = {
    // Cut by chunks (LAZ), by records (LAS, binary PLY), by lines (text), or read whole (PCD).
    {"LAZ", looks_like_laz, read_laz, 'z', true, las_header_box, laz_layout, read_laz_part},
    {"LAS", looks_like_las, read_las, 'z', true, las_header_box, las_layout, read_las_part},
    {"PLY", looks_like_ply, read_ply, 'y', false, nullptr, ply_layout, read_ply_part},
    {"PCD", looks_like_pcd, read_pcd, 'z', true},
    {"PTS", looks_like_pts, read_pts, 'z', false, nullptr, text_layout, read_pts_part},
    {"XYZ", looks_like_text, read_xyz, 'y', false, nullptr, text_layout, read_xyz_part},
};

const char *kind_of(mode_t mode) {
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
                            : "not a regular file";
}

} // namespace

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

const cloud_format *format_of(std::string_view head) {
    for (const cloud_format &f : formats) {
        if (f.sniff(head)) {
            return &f;
        }
    }
    return nullptr;
}

namespace {

// The file opened and its format told from its first bytes; null with `error` set (naming the
// file) if either fails.
owned_file open_cloud(const std::string &path, struct stat &info, const cloud_format *&format,
                      std::string &error) {
    const std::string name = printable(path) + ": ";
    owned_file file = open_regular(path, info, error);
    if (!file) {
        error = name + error;
        return nullptr;
    }
    char head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    std::rewind(file.get());
    format = format_of(std::string_view(head, n));
    if (format == nullptr) {
        std::string known;
        for (std::size_t i = 0; i < std::size(formats); ++i) {
            known += std::string(i == 0 ? "" : i + 1 == std::size(formats) ? " or " : ", ");
            known += formats[i].name;
        }
        error = name + "unknown format: not " + known;
        return nullptr;
    }
    return file;
}

} // namespace

std::string cloud_file_problem(const std::string &path, const cloud_format *&format) {
    struct stat info {};
    std::string error;
    open_cloud(path, info, format, error);
    return error;
}

load_result load_point_cloud(const std::string &path, point_sink &sink,
                             const std::atomic<bool> *stop, const file_part *part) {
    load_result result;
    const std::string name = printable(path) + ": ";
    struct stat info {};
    const owned_file file = open_cloud(path, info, result.format, result.error);
    if (!file) {
        return result;
    }
    byte_source in(file.get(), stop);
    const std::uint64_t size = std::uint64_t(info.st_size);
    read_result read = part == nullptr ? result.format->read(in, size, sink)
                       : result.format->read_part != nullptr
                           ? result.format->read_part(in, size, sink, *part)
                           : read_result{"this format is read whole, not in parts", {}};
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

part_layout part_layout_of(const std::string &path) {
    struct stat info {};
    const cloud_format *format = nullptr;
    std::string error;
    const owned_file file = open_cloud(path, info, format, error);
    if (!file || format->layout == nullptr) {
        return {};
    }
    byte_source in(file.get());
    return format->layout(in, std::uint64_t(info.st_size));
}

std::optional<header_box> header_box_of(const std::string &path) {
    struct stat info {};
    std::string error;
    const owned_file file = open_regular(path, info, error);
    if (!file) {
        return std::nullopt;
    }
    char head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    const cloud_format *format = format_of(std::string_view(head, n));
    return format != nullptr && format->box != nullptr ? format->box(std::string_view(head, n))
                                                       : std::nullopt;
}

std::vector<std::string> point_files_in(const std::string &directory, std::string &error) {
    // Text files are left out: a folder of tiles often holds a readme.txt or a list of tiles
    // in CSV beside them, which would be taken for clouds. A text cloud is named itself.
    // COPC files end in .copc.laz, and are taken as .laz.
    static constexpr std::string_view endings[] = {".las", ".laz", ".ply", ".pcd", ".pts"};
    std::vector<std::string> names;
    std::error_code failed;
    // Stepped with the error_code overload: a range-for's step throws on an entry it cannot read.
    for (std::filesystem::directory_iterator it(directory, failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::filesystem::directory_entry &entry = *it;
        std::string ending = entry.path().extension().string();
        std::transform(ending.begin(), ending.end(), ending.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        std::error_code ignored;
        if (std::find(std::begin(endings), std::end(endings), ending) != std::end(endings) &&
            !entry.is_directory(ignored)) {
            names.push_back(entry.path().filename().string());
        }
    }
    if (failed) {
        error = printable(directory) + ": " + failed.message();
        return {};
    }
    if (names.empty()) {
        error = printable(directory) +
                ": no point cloud files in the directory (.las, .laz, .ply, .pcd, .pts; text "
                "files such as .xyz, .txt and .csv are read when named themselves)";
        return {};
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string &name : names) {
        paths.push_back((std::filesystem::path(directory) / name).string());
    }
    return paths;
}
