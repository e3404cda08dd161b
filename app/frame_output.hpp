// Frames leaving the program: PNG files named by a pattern, encoded on every core while the
// frames go on being drawn; raw pixels on standard output; numbered pictures saved with P; and
// a progress line for long exports.
#pragma once

#include "app/screenshot.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Whether `pattern` is a printf pattern with exactly one whole-number conversion (%d, %i or %u,
// with flags, a width and a precision, as printf reads them) and no other: empty, or the problem.
[[nodiscard]] std::string check_frame_pattern(const std::string &pattern);

// The file name for frame `number`; the pattern must have passed the check.
std::string frame_file_name(const std::string &pattern, long number);

// The number of the frame, of `frames` (0: no end), whose name under the pattern would be the
// file at `path`, by any name: the same name reached through another directory path, or another
// name of the same existing file. None if no frame of the run would write there.
std::optional<long> frame_naming(const std::string &pattern, long frames, const std::string &path);

// The first name voxel-demo-0001.png, voxel-demo-0002.png, ... in `directory` that no file
// has; the picture is written there without ever replacing one.
[[nodiscard]] std::string save_numbered_picture(const std::string &directory,
                                                const frame_copy &frame, std::string &written);

// PNG files written by a pool of threads, one per core, from a short queue of frames: submit
// waits while the queue is full.
class png_writers {
  public:
    explicit png_writers(unsigned threads);
    ~png_writers();
    png_writers(const png_writers &) = delete;
    png_writers &operator=(const png_writers &) = delete;

    // Never writes over `path`, by any name: a frame that would is a failure instead.
    void keep(const std::string &path);
    void submit(png_rows rows, std::string path);
    // The rows' buffer of a frame already written, to fill with the next; empty if none.
    std::vector<unsigned char> spare_buffer();
    // Waits for every frame submitted; the first failure, or empty.
    [[nodiscard]] std::string finish();
    // The first failure so far, or empty.
    [[nodiscard]] std::string failure();

  private:
    // Waits for every frame submitted, and ends the threads.
    void stop();
    void work();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<png_rows, std::string>> queue_;
    std::vector<std::vector<unsigned char>> spare_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    std::string failure_;
    std::vector<file_identity> kept_;
    std::vector<std::thread> threads_;
};

// Writes the first 800 x 600 words of each frame, row by row, to a file descriptor as they lie
// in memory: the surface's own byte order, for a video encoder reading raw frames.
[[nodiscard]] bool write_raw_frame(int fd, const unsigned char *pixels, int pitch, int width,
                                   int height);

// One line on standard error, rewritten in place: frames (or points) done of the total, the rate
// and the time left. Silent unless standard error is a terminal.
class progress_line {
  public:
    enum class unit { frames, points };
    explicit progress_line(long total, unit counted = unit::frames);
    void frame_done(long done);
    // Points: a total of 0 is unknown, and only the count and the rate are told.
    void points_done(std::uint64_t done, std::uint64_t total);
    void finish();

  private:
    bool due(bool last);

    long total_;
    unit unit_;
    bool shown_;
    std::chrono::steady_clock::time_point start_, last_;
};
