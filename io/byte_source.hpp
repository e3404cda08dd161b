// Bytes from a file, read in large blocks so that a cloud of millions of points streams through a
// small buffer, or from memory (the fuzzers). Tracks the offset for error messages.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

class byte_source {
  public:
    // With `stop`, the file seems to end as soon as it is set: a reader then stops as at a
    // truncated file, and its caller, who asked, knows better than to report it.
    explicit byte_source(std::FILE *file, const std::atomic<bool> *stop = nullptr)
        : file_(file), buffer_(1 << 20), stop_(stop) {}
    byte_source(const unsigned char *data, std::size_t size)
        : start_(data), next_(data), end_(data + size) {}

    // The next byte, or -1 at the end.
    int get() {
        if (next_ == end_ && !refill()) {
            return -1;
        }
        ++offset_;
        return *next_++;
    }

    int peek() {
        if (next_ == end_ && !refill()) {
            return -1;
        }
        return *next_;
    }

    // The bytes that can be had without copying, refilled when none are left; empty at the end.
    // Valid until the next call that reads.
    std::string_view available() {
        if (next_ == end_) {
            refill();
        }
        return {reinterpret_cast<const char *>(next_), std::size_t(end_ - next_)};
    }

    // Consumes n bytes of `available()`.
    void advance(std::size_t n) {
        next_ += n;
        offset_ += n;
    }

    // Copies up to n bytes; returns how many there were.
    std::size_t read(void *destination, std::size_t n) {
        auto *out = static_cast<unsigned char *>(destination);
        std::size_t done = 0;
        while (done < n) {
            if (next_ == end_ && out != nullptr && file_ != nullptr && n - done >= (1u << 16) &&
                !stopped()) {
                // A large read goes straight to its destination, not through the buffer.
                const std::size_t got = std::fread(out + done, 1, n - done, file_);
                done += got;
                if (got == 0) {
                    break;
                }
                continue;
            }
            if (next_ == end_ && !refill()) {
                break;
            }
            const std::size_t chunk = std::min(n - done, std::size_t(end_ - next_));
            if (out != nullptr) {
                std::memcpy(out + done, next_, chunk);
            }
            next_ += chunk;
            done += chunk;
        }
        offset_ += done;
        return done;
    }

    std::size_t skip(std::size_t n) { return read(nullptr, n); }

    // Back to the first byte, for readers that look at the whole input before reading it.
    bool rewind() {
        offset_ = 0;
        if (file_ == nullptr) {
            next_ = start_;
            return true;
        }
        next_ = end_ = nullptr;
        return std::fseek(file_, 0, SEEK_SET) == 0;
    }

    // Bytes consumed so far: the offset of the next byte.
    std::uint64_t offset() const { return offset_; }

    // Copies up to n bytes from `at` on, leaving the reading position where it is; several
    // threads may call it at once. Returns how many there were.
    std::size_t read_at(std::uint64_t at, void *destination, std::size_t n) const {
        auto *out = static_cast<unsigned char *>(destination);
        if (stopped()) {
            return 0;
        }
        if (file_ == nullptr) {
            const auto size = std::uint64_t(end_ - start_);
            if (at >= size || n == 0) {
                return 0;
            }
            const auto got = std::size_t(std::min<std::uint64_t>(n, size - at));
            std::memcpy(out, start_ + at, got);
            return got;
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fileno(file_), out + done, n - done, off_t(at + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += std::size_t(got);
        }
        return done;
    }

  private:
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    bool refill() {
        if (file_ == nullptr || stopped()) {
            return false;
        }
        const std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        next_ = buffer_.data();
        end_ = next_ + n;
        return n > 0;
    }

    std::FILE *file_ = nullptr;
    std::vector<unsigned char> buffer_;
    const std::atomic<bool> *stop_ = nullptr;
    const unsigned char *start_ = nullptr;
    const unsigned char *next_ = nullptr;
    const unsigned char *end_ = nullptr;
    std::uint64_t offset_ = 0;
};
