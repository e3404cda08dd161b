#include "io/laz/gps_time_steps.hpp"
#include "io/laz/pointwise_items.hpp"

namespace laz {

using gps::least_multi;
using gps::most_multi;
using gps::v2::new_sequence;
using gps::v2::unchanged;

// A time too far from the last one for a 32-bit step: its high half as a change to the last
// time's, its low half raw, as the first value of the next sequence slot.
void gpstime11_decoder::start_sequence(arithmetic_decoder &d) {
    next_ = (next_ + 1) & 3;
    const std::int32_t high = step_.decode(d, std::int32_t(times_[last_] >> 32), 8);
    times_[next_] = std::uint64_t(std::uint32_t(high)) << 32 | d.read_int();
    last_ = next_;
    steps_[last_] = 0;
    extremes_[last_] = 0;
}

void gpstime11_decoder::next(arithmetic_decoder &d, unsigned char *out) {
    // A switch of sequence is followed by the time itself, coded in the new sequence; the loop
    // ends once a time is decoded (or the stream has run out).
    for (bool switched = true; switched && !d.overrun();) {
        switched = false;
        const unsigned s = last_;
        if (steps_[s] == 0) {
            const std::uint32_t sym = d.decode_symbol(zero_step_);
            if (sym == 1) {
                steps_[s] = step_.decode(d, 0, 0);
                times_[s] += std::uint64_t(std::int64_t(steps_[s]));
                extremes_[s] = 0;
            } else if (sym == 2) {
                start_sequence(d);
            } else if (sym > 2) {
                last_ = (s + sym - 2) & 3;
                switched = true;
            }
            continue;
        }
        const std::uint32_t sym = d.decode_symbol(multi_);
        if (sym == 1) {
            times_[s] += std::uint64_t(std::int64_t(step_.decode(d, steps_[s], 1)));
            extremes_[s] = 0;
        } else if (sym < unchanged) {
            std::int32_t step;
            if (sym == 0) {
                step = step_.decode(d, 0, 7);
                if (++extremes_[s] > 3) {
                    steps_[s] = step;
                    extremes_[s] = 0;
                }
            } else if (sym < std::uint32_t(most_multi)) {
                step =
                    step_.decode(d, wrapping_mul(std::int32_t(sym), steps_[s]), sym < 10 ? 2 : 3);
            } else if (sym == std::uint32_t(most_multi)) {
                step = step_.decode(d, wrapping_mul(most_multi, steps_[s]), 4);
                if (++extremes_[s] > 3) {
                    steps_[s] = step;
                    extremes_[s] = 0;
                }
            } else {
                const std::int32_t multi = most_multi - std::int32_t(sym); // -1 to -10
                if (multi > least_multi) {
                    step = step_.decode(d, wrapping_mul(multi, steps_[s]), 5);
                } else {
                    step = step_.decode(d, wrapping_mul(least_multi, steps_[s]), 6);
                    if (++extremes_[s] > 3) {
                        steps_[s] = step;
                        extremes_[s] = 0;
                    }
                }
            }
            times_[s] += std::uint64_t(std::int64_t(step));
        } else if (sym == new_sequence) {
            start_sequence(d);
        } else if (sym > new_sequence) {
            last_ = (s + sym - new_sequence) & 3;
            switched = true;
        }
    }
    store(out, times_[last_]);
}

} // namespace laz
