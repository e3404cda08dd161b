// Keeping a worker's pieces of work clear of the system's timer ticks on a core it shares with
// another program. There the system takes the worker off its core only at a tick, and then for
// a whole tick or more: a piece it holds across that tick is held for milliseconds while the
// frame waits on it. A paced worker takes a piece only if, as long as its longest pieces lately
// took, it will be done before the next tick; nearer the tick it leaves the job holding nothing,
// lets the tick pass and joins again. Taken off its core at the tick, it costs the frame nothing,
// as the other threads do its share; left on, it lost a fraction of a tick.
#pragma once

#include <cstdint>

namespace tick_pacing {

// The system's ticks: every `period_ns` nanoseconds of the monotonic clock, one of them at
// `phase_ns`.
struct ticks {
    std::int64_t period_ns = 0, phase_ns = 0;
    std::int64_t next_after(std::int64_t now_ns) const;
};

// The ticks of this machine, measured once per process against the coarse clock, which moves
// on at each tick. A period of 0 when they cannot be measured: nothing is paced then.
const ticks &machine_ticks();

// Whether a piece that takes `margin_ns` from `now_ns` would reach the next tick.
bool would_reach_tick(const ticks &t, std::int64_t now_ns, std::int64_t margin_ns);

// Paces the calling thread from now on while it has lately spent a part of its time ready to run
// but waiting for its core, as it does beside a busy program; looks again every few
// milliseconds, and only between jobs: no thread is paced on a quiet machine.
void pace_if_core_shared();

// Whether the calling thread is paced.
bool paced();

// Whether the calling thread should take no more work in this job: it is paced and the next
// tick is too near. It then leaves the job, and wait_past_tick tells it when to come back.
bool leave_before_tick();

// After leaving a job: the tick the calling thread left for, on the monotonic clock; -1 if it
// did not leave for one.
std::int64_t left_for();

// When a thread that left a job for the tick at `tick` can next work, as seen at `now`: at once
// (`now`) while the tick has not long passed; if it is overdue, the system took its core away at
// that tick, and it will be back at the next tick at the earliest.
std::int64_t back_from(std::int64_t tick, std::int64_t now);

// After leaving a job: waits until the tick it left for has passed, and returns true; false at
// once if it did not leave for one.
bool wait_past_tick();

// Nanoseconds on the monotonic clock.
std::int64_t now_ns();

// Times a piece of work of a paced thread, for how near a tick it may start the next.
class piece_timer {
  public:
    piece_timer();
    ~piece_timer();
    piece_timer(const piece_timer &) = delete;
    piece_timer &operator=(const piece_timer &) = delete;

  private:
    std::int64_t start_ns_;
};

// For tests: every worker paced, against ticks of this period from phase 0 (0 ends it), so that
// workers leave and join jobs all the time.
void pretend_ticks(std::int64_t period_ns);

} // namespace tick_pacing
