// Fresh memory for large buffers: the system zeroes every page on first touch, and for a cloud of
// a few hundred megabytes that costs about as much as reading it. A second thread taking the
// pages ahead of the one filling them moves that work to another core. (Large pages were tried:
// on average no faster, and now and then a compaction stall of a second.)
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

// Takes the pages of buffers about to be filled, front to back, on a thread of its own, while
// the caller fills them. Stops, and joins, when destroyed. Where threads or the system call are
// missing, the pages are simply taken by the caller as it writes.
class page_taker {
  public:
    page_taker() = default;
    page_taker(const page_taker &) = delete;
    page_taker &operator=(const page_taker &) = delete;
    ~page_taker() { stop(); }

    void start(std::vector<std::pair<void *, std::size_t>> buffers);
    void stop();

  private:
    std::thread worker_;
    std::atomic<bool> stopping_{false};
};
