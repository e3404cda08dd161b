#include "app/frame_output.hpp"

#include "app/output_file.hpp"
#include "io/wording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

// Where the one conversion of a pattern starts and ends (just past its letter), read as printf
// reads it: a percent sign, flags, a width, a precision, then d, i or u. Empty for a pattern
// with none; false for one printf would read otherwise, or with more than one.
struct conversion_at {
    std::size_t start = std::string::npos, end = std::string::npos;
    int count = 0;
    bool foreign = false; // a conversion that is not one whole number
};

conversion_at find_conversion(const std::string &pattern) {
    conversion_at at;
    const auto digits = [&](std::size_t i) {
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
            ++i;
        }
        return i;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        const std::size_t start = i++;
        if (i < pattern.size() && pattern[i] == '%') {
            continue; // a percent sign
        }
        while (i < pattern.size() && std::strchr("-+ #0", pattern[i]) != nullptr) {
            ++i;
        }
        i = digits(i);
        if (i < pattern.size() && pattern[i] == '.') {
            i = digits(i + 1);
        }
        if (i >= pattern.size() || std::strchr("diu", pattern[i]) == nullptr) {
            at.foreign = true;
            return at;
        }
        if (++at.count == 1) {
            at.start = start;
            at.end = i + 1;
        }
    }
    return at;
}

// Text printf prints for a part of a pattern without conversions.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        i += text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%';
    }
    return out;
}

// The frame number whose name (a file name without directory) is `name`, if any: the number
// printed between the pattern's fixed parts, printed back exactly the same.
std::optional<long> number_in_name(const std::string &base_pattern, const conversion_at &at,
                                   const std::string &name) {
    const std::string before = unescaped(std::string_view(base_pattern).substr(0, at.start));
    const std::string after = unescaped(std::string_view(base_pattern).substr(at.end));
    if (name.size() < before.size() + after.size() || !name.starts_with(before) ||
        !name.ends_with(after)) {
        return std::nullopt;
    }
    const std::string middle =
        name.substr(before.size(), name.size() - before.size() - after.size());
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(middle.c_str(), &end, 10);
    if (middle.empty() || *end != '\0' || errno != 0 || number < 0 || number > INT_MAX ||
        frame_file_name(base_pattern, number) != name) {
        return std::nullopt;
    }
    return number;
}

} // namespace

std::string check_frame_pattern(const std::string &pattern) {
    const conversion_at at = find_conversion(pattern);
    if (at.foreign) {
        return "has a conversion that is not for a frame number (use one %d, %04d or the like)";
    }
    return at.count == 1 ? std::string()
                         : "needs exactly one frame number conversion such as %04d, not " +
                               std::to_string(at.count);
}

std::string frame_file_name(const std::string &pattern, long number) {
    const int n = std::snprintf(nullptr, 0, pattern.c_str(), int(number));
    std::string name(std::size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(name.data(), name.size(), pattern.c_str(), int(number));
    name.pop_back();
    return name;
}

std::optional<long> frame_naming(const std::string &pattern, long frames, const std::string &path) {
    const conversion_at at = find_conversion(pattern);
    const long last = frames > 0 ? frames - 1 : INT_MAX;
    const std::string tail = pattern.substr(at.start);
    if (tail.find('/') != std::string::npos) {
        // The number is in a directory's name: try the first frames one by one; the writers
        // check the rest as they go.
        for (long k = 0; k <= std::min(last, 9999L); ++k) {
            const std::string name = frame_file_name(pattern, k);
            if (name == path || same_file(name, path)) {
                return k;
            }
        }
        return std::nullopt;
    }
    const std::size_t slash = pattern.rfind('/', at.start);
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string base_pattern = pattern.substr(base);
    conversion_at in_base = at;
    in_base.start -= base;
    in_base.end -= base;
    const std::filesystem::path frames_dir =
        std::filesystem::path(frame_file_name(pattern, 0)).parent_path();
    const std::string dir = frames_dir.empty() ? "." : frames_dir.string();
    const auto in_range = [&](std::optional<long> k) { return k && *k <= last ? k : std::nullopt; };
    // The same name in the same directory, reached by whatever path, whether or not it exists.
    const std::filesystem::path p(path);
    const std::string path_dir = p.parent_path().empty() ? "." : p.parent_path().string();
    if (same_file(path_dir, dir)) {
        if (auto k = in_range(number_in_name(base_pattern, in_base, p.filename().string()))) {
            return k;
        }
    }
    // Any other name of the same file among the frames' directory's entries: a hard link, a
    // symbolic one.
    const file_identity target = identity_of(path);
    std::error_code error;
    if (!target.exists) {
        return std::nullopt;
    }
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry &entry = *it;
        if (identity_of(entry.path().string()) == target) {
            if (auto k = in_range(
                    number_in_name(base_pattern, in_base, entry.path().filename().string()))) {
                return k;
            }
        }
    }
    return std::nullopt;
}

std::string save_numbered_picture(const std::string &directory, const frame_copy &frame,
                                  std::string &written) {
    for (int number = 1; number < 10000; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "voxel-demo-%04d.png", number);
        const std::string path = (std::filesystem::path(directory) / name).string();
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            continue;
        }
        // Put in place only where no file is: one that appeared meanwhile stays, and the next
        // number is tried.
        const std::string why = write_png_file(path, frame, existing_file::keep);
        if (why.empty()) {
            written = path;
            return {};
        }
        if (why != std::strerror(EEXIST)) {
            return why;
        }
    }
    return "voxel-demo-0001.png to voxel-demo-9999.png are all taken";
}

png_writers::png_writers(unsigned threads) {
    try {
        for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
            threads_.emplace_back([this] { work(); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

png_writers::~png_writers() {
    stop();
}

void png_writers::keep(const std::string &path) {
    std::lock_guard<std::mutex> hold(lock_);
    kept_.push_back(identity_of(path));
}

void png_writers::submit(png_rows rows, std::string path) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return queue_.size() < 2 * threads_.size() || stopping_; });
    queue_.emplace_back(std::move(rows), std::move(path));
    changed_.notify_all();
}

std::vector<unsigned char> png_writers::spare_buffer() {
    std::lock_guard<std::mutex> hold(lock_);
    if (spare_.empty()) {
        return {};
    }
    std::vector<unsigned char> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

std::string png_writers::finish() {
    stop();
    return failure();
}

void png_writers::stop() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return queue_.empty() && busy_ == 0; });
        stopping_ = true;
        changed_.notify_all();
    }
    for (std::thread &t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
}

std::string png_writers::failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void png_writers::work() {
    for (;;) {
        std::pair<png_rows, std::string> job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            changed_.notify_all();
        }
        const file_identity target = identity_of(job.second);
        const bool kept =
            target.exists && std::find(kept_.begin(), kept_.end(), target) != kept_.end();
        const std::string why =
            kept ? "it is the file given to --load" : write_png_file(job.second, job.first);
        std::lock_guard<std::mutex> hold(lock_);
        --busy_;
        if (!why.empty() && failure_.empty()) {
            failure_ = "cannot write frame '" + printable(job.second) + "': " + why;
        }
        if (spare_.size() < threads_.size()) {
            spare_.push_back(std::move(job.first.bytes));
        }
        changed_.notify_all();
    }
}

bool write_raw_frame(int fd, const unsigned char *pixels, int pitch, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const unsigned char *at = pixels + std::size_t(row) * std::size_t(pitch);
        std::size_t left = std::size_t(width) * 4;
        while (left > 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            at += n;
            left -= std::size_t(n);
        }
    }
    return true;
}

progress_line::progress_line(long total, unit counted)
    : total_(total), unit_(counted),
      shown_((total > 0 || counted == unit::points) && ::isatty(2) != 0),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

bool progress_line::due(bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || (!last && now - last_ < std::chrono::milliseconds(100))) {
        return false; // ten updates a second are enough to read
    }
    last_ = now;
    return true;
}

void progress_line::frame_done(long done) {
    if (!due(done >= total_)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    const double left = rate > 0 ? double(total_ - done) / rate : 0;
    std::fprintf(stderr, "\rframe %ld of %ld, %.1f fps, %.0f s left  ", done, total_, rate, left);
    std::fflush(stderr);
}

void progress_line::points_done(std::uint64_t done, std::uint64_t total) {
    if (!due(total > 0 && done >= total)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::string line = "\r";
    line += with_thousands(done);
    if (total > 0) {
        line += " of ";
        line += counted(total, "point");
    } else {
        line += done == 1 ? " point" : " points";
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f M points/s", rate / 1e6);
    line += figures;
    if (total > 0 && rate > 0) {
        std::snprintf(figures, sizeof figures, ", %.0f s left",
                      double(total - std::min(done, total)) / rate);
        line += figures;
    }
    std::fprintf(stderr, "%s  ", line.c_str());
    std::fflush(stderr);
}

void progress_line::finish() {
    if (shown_) {
        std::fputc('\n', stderr);
        shown_ = false;
    }
}
