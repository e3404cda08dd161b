#include "frame_output.hpp"

#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

std::string check_frame_pattern(const std::string &pattern) {
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        if (++i < pattern.size() && pattern[i] == '%') {
            continue; // a percent sign
        }
        while (i < pattern.size() && std::strchr("-+ #0", pattern[i]) != nullptr) {
            ++i;
        }
        while (i < pattern.size() &&
               (std::isdigit(static_cast<unsigned char>(pattern[i])) || pattern[i] == '.')) {
            ++i;
        }
        if (i >= pattern.size() || std::strchr("diuxXo", pattern[i]) == nullptr) {
            return "has a conversion that is not for a frame number (use one %d, %04d or the "
                   "like)";
        }
        ++conversions;
    }
    return conversions == 1 ? std::string()
                            : "needs exactly one frame number conversion such as %04d, not " +
                                  std::to_string(conversions);
}

std::string frame_file_name(const std::string &pattern, long number) {
    const int n = std::snprintf(nullptr, 0, pattern.c_str(), int(number));
    std::string name(std::size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(name.data(), name.size(), pattern.c_str(), int(number));
    name.pop_back();
    return name;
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
        // Written aside, then linked in under its name: a link never replaces a file that
        // appeared meanwhile, it fails and the next number is tried.
        const std::string aside = path + ".part";
        std::string why = write_file_atomically(aside, [&](std::FILE *file) {
            std::string error;
            return write_png(file, frame, error) ? std::string() : error;
        });
        if (!why.empty()) {
            return why;
        }
        const int linked = ::link(aside.c_str(), path.c_str());
        const int reason = errno;
        ::unlink(aside.c_str());
        if (linked == 0) {
            written = path;
            return {};
        }
        if (reason != EEXIST) {
            return std::strerror(reason);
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
        finish();
        throw;
    }
}

png_writers::~png_writers() {
    finish();
}

void png_writers::submit(frame_copy frame, std::string path) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return queue_.size() < 2 * threads_.size() || stopping_; });
    queue_.emplace_back(std::move(frame), std::move(path));
    changed_.notify_all();
}

std::string png_writers::finish() {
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
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

std::string png_writers::failure() {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void png_writers::work() {
    for (;;) {
        std::pair<frame_copy, std::string> job;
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
        const std::string why = write_file_atomically(job.second, [&](std::FILE *file) {
            std::string error;
            return write_png(file, job.first, error) ? std::string() : error;
        });
        std::lock_guard<std::mutex> hold(lock_);
        --busy_;
        if (!why.empty() && failure_.empty()) {
            failure_ = "cannot write frame '" + job.second + "': " + why;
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

progress_line::progress_line(long total)
    : total_(total), shown_(total > 0 && ::isatty(2) != 0),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void progress_line::frame_done(long done) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(100)) {
        return; // ten updates a second are enough to read
    }
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    const double left = rate > 0 ? double(total_ - done) / rate : 0;
    std::fprintf(stderr, "\rframe %ld of %ld, %.1f fps, %.0f s left  ", done, total_, rate, left);
    std::fflush(stderr);
}

void progress_line::finish() {
    if (shown_) {
        std::fputc('\n', stderr);
        shown_ = false;
    }
}
