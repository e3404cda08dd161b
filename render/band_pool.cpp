#include "band_pool.hpp"

#include "spin_wait.hpp"

#include <algorithm>
#include <chrono>

#include <sys/resource.h>

band_pool::band_pool(int threads) {
    try {
        for (int thread = 1; thread < threads; ++thread) {
            workers_.emplace_back([this, thread] { work(thread); });
        }
    } catch (...) {
        stop(); // the workers already started must be joined before the pool goes
        throw;
    }
}

band_pool::~band_pool() {
    stop();
}

void band_pool::stop() {
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
    for (std::thread &t : workers_) {
        t.join();
    }
    workers_.clear();
}

std::int64_t band_pool::run(void (*job)(void *, int), void *context) {
    job_ = job;
    context_ = context;
    gate_.store(open, std::memory_order_release); // publishes the job to whoever joins
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    job(context, 0);
    // Closed: a worker waking from now on finds nothing to do. Those inside are finishing what
    // they took, or finding that there is nothing left.
    std::uint32_t inside = gate_.fetch_and(~open, std::memory_order_acq_rel) & ~open;
    if (inside == 0) {
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    while (inside != 0) {
        inside = spin_then_wait(gate_, inside);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}

namespace {

// Times the system took this thread off its core to run something else, so far.
long preemptions() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : 0;
}

} // namespace

void band_pool::work(int thread) {
    std::uint32_t seen = 0;
    long preempted = preemptions();
    int quiet_jobs = 0;
    for (;;) {
        // On a quiet machine a worker spins between jobs, so it is there for the next draw's
        // first piece. On a machine where the system keeps taking its core away, it sleeps
        // soon instead: spinning there only uses up its share of the core, so that it is taken
        // off in the middle of its next piece, while another thread waits for it; a thread
        // that wakes from sleep is given the core for a while. Busy means preempted during the
        // last few jobs or waits.
        const long now = preemptions();
        quiet_jobs = now != preempted ? 0 : std::min(quiet_jobs + 1, 64);
        preempted = now;
        const auto spin = quiet_jobs >= 16 ? spin_limit : std::chrono::microseconds(20);
        seen = spin_then_wait(generation_, seen, spin);
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        std::uint32_t gate = gate_.load(std::memory_order_acquire);
        while ((gate & open) != 0 &&
               !gate_.compare_exchange_weak(gate, gate + 1, std::memory_order_acq_rel)) {
        }
        if ((gate & open) == 0) {
            continue; // too late for this job
        }
        job_(context_, thread);
        if (gate_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            gate_.notify_all(); // the last one out of a closed job: the caller may be asleep
        }
    }
}
