// A fixed set of worker threads, started once and reused every draw, that help whoever calls
// `run`. The caller never waits for a worker to wake: a job is written so that any number of
// threads, the caller alone included, get all of it done, its pieces handed out as they are
// asked for. A worker that wakes in time joins in; one that does not (asleep, or its core taken
// by another program) misses the job and waits for the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
    // Returns the nanoseconds spent waiting for them. A worker beside a busy program may return
    // early, holding nothing, to let a tick of the system's timer pass (tick_pacing.hpp), and
    // join again: job(context, k) is then called more than once on it.
    std::int64_t run(void (*job)(void *context, int thread), void *context);

    // Whether no worker can join a job for the next `ns` nanoseconds: every worker has left for
    // a tick of the system's timer and is overdue, the system having taken its core away at the
    // tick, and will not be back before the next one. Reads the clock only when all are away.
    bool workers_away_for(double ns) const;

    // Times, so far, that a worker left a job to let a tick pass.
    std::uint64_t ticks_let_pass() const { return ticks_let_pass_.load(std::memory_order_relaxed); }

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
    std::atomic<std::uint64_t> ticks_let_pass_{0};
    int caller_cpu_ = -1; // the core the workers were last kept off
    // For each worker, the tick it left its last job for, or -1 once it is back.
    std::unique_ptr<std::atomic<std::int64_t>[]> left_for_;
};
