#include "io/text_preview.hpp"

#include "io/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace {

// Long enough for a line of a dozen numbers; a longer line is passed over.
constexpr std::size_t window_bytes = 512;

// The first three numbers of the first whole line in `bytes` (after the first line end, unless
// `at_start`), if it has them.
bool point_in(std::string_view bytes, bool at_start, std::array<double, 3> &point,
              std::size_t &length) {
    if (!at_start) {
        const std::size_t end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            return false;
        }
        bytes.remove_prefix(end + 1);
        if (!bytes.empty() && bytes.front() == '\n') {
            bytes.remove_prefix(1);
        }
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        return false;
    }
    length = end + 1;
    const std::string_view line = bytes.substr(0, std::min(end, bytes.find('#')));
    std::string_view fields[4];
    std::string error;
    if (split_fields(line, fields, 4, error) < 3 || !error.empty()) {
        return false;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        if (!parse_number(fields[k], point[k]) || !std::isfinite(point[k])) {
            return false;
        }
    }
    return true;
}

} // namespace

text_sample sample_text_points(const std::string &path, std::size_t most) {
    text_sample sample;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return sample;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = std::uint64_t(st.st_size);
        char bytes[window_bytes];
        std::uint64_t line_bytes = 0;
        for (std::size_t k = 0; k < most; ++k) {
            const std::uint64_t offset = size * k / most;
            const ssize_t got = ::pread(fd, bytes, sizeof bytes, off_t(offset));
            std::array<double, 3> point{};
            std::size_t length = 0;
            if (got > 0 && point_in({bytes, std::size_t(got)}, offset == 0, point, length)) {
                sample.points.push_back(point);
                line_bytes += length;
            }
        }
        if (line_bytes > 0) {
            sample.points_in_file = size * sample.points.size() / line_bytes;
        }
    }
    ::close(fd);
    return sample;
}
