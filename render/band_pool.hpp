// A fixed set of worker threads, started once and reused every draw, that help whoever calls
// `run`. The caller never waits for a worker to wake: a job is written so that any number of
// threads, the caller alone included, get all of it done, its pieces handed out as they are
// asked for. A worker that wakes in time joins in; one that does not (asleep, or its core taken
// by another program) misses the job and waits for the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class band_pool {
  public:
    // `threads` counts the caller: n threads need n - 1 workers. Throws std::system_error when a
    // thread cannot be started; none is left running then.
    explicit band_pool(int threads);
    ~band_pool();
    band_pool(const band_pool &) = delete;
    band_pool &operator=(const band_pool &) = delete;

    int threads() const { return int(workers_.size()) + 1; }

    // Calls job(context, 0) on this thread, and job(context, k) on each worker k that joins
    // before this thread's call returns; then waits only for the workers that joined to leave.
    // Returns the nanoseconds spent waiting for them.
    std::int64_t run(void (*job)(void *context, int thread), void *context);

  private:
    void work(int thread);
    void stop();
    void keep_workers_off_callers_core();

    // The gate of the current job: open while the caller works on it, and how many workers
    // are inside. A worker joins only through an open gate, and only reads the job once inside.
    static constexpr std::uint32_t open = 1u << 31;

    std::vector<std::thread> workers_;
    void (*job_)(void *, int) = nullptr;
    void *context_ = nullptr;
    std::atomic<std::uint32_t> generation_{0}; // one more for every job: what workers wait on
    std::atomic<std::uint32_t> gate_{0};
    std::atomic<bool> stopping_{false};
    int caller_cpu_ = -1; // the core the workers were last kept off
};
