// A fixed set of worker threads that run one job per band, started once and reused every draw.
// The caller's thread takes band 0, so n bands need n - 1 workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class band_pool {
  public:
    // Throws std::system_error when a thread cannot be started; none is left running then.
    explicit band_pool(int bands);
    ~band_pool();
    band_pool(const band_pool &) = delete;
    band_pool &operator=(const band_pool &) = delete;

    int bands() const { return int(workers_.size()) + 1; }

    // Calls job(context, band) once for every band in [0, bands()) at once and returns when all
    // are done. One wake of the workers per call.
    void run(void (*job)(void *context, int band), void *context);

  private:
    void work(int band);
    void stop();

    std::vector<std::thread> workers_;
    void (*job_)(void *, int) = nullptr;
    void *context_ = nullptr;
    std::atomic<std::uint32_t> generation_{0}; // one more for every run
    std::atomic<std::uint32_t> pending_{0};    // workers still in the current run
    std::atomic<bool> stopping_{false};
};
