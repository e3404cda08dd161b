#include "band_pool.hpp"

#include "spin_wait.hpp"

band_pool::band_pool(int bands) {
    try {
        for (int band = 1; band < bands; ++band) {
            workers_.emplace_back([this, band] { work(band); });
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

void band_pool::run(void (*job)(void *, int), void *context) {
    job_ = job;
    context_ = context;
    pending_.store(std::uint32_t(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release); // publishes the job to the workers
    generation_.notify_all();
    job(context, 0);
    for (std::uint32_t left = pending_.load(std::memory_order_acquire); left != 0;) {
        left = spin_then_wait(pending_, left);
    }
}

void band_pool::work(int band) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = spin_then_wait(generation_, seen);
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        job_(context_, band);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            pending_.notify_one();
        }
    }
}
