#include "io/laz/pointwise_encoders.hpp"

#include "io/laz/gps_time_steps.hpp"

#include <limits>

namespace laz {

// ---- POINT10 ----

void point10_encoder::next(arithmetic_encoder &e, const unsigned char *raw) {
    point &p = last_;
    const auto x = load<std::int32_t>(raw), y = load<std::int32_t>(raw + 4);
    const auto z = load<std::int32_t>(raw + 8);
    const auto intensity = load<std::uint16_t>(raw + 12);
    const std::uint8_t returns = raw[14], classification = raw[15], scan_angle = raw[16],
                       user_data = raw[17];
    const auto point_source = load<std::uint16_t>(raw + 18);
    const unsigned r = returns & 7, n = (returns >> 3) & 7;
    const unsigned m = return_map_8[n][r], l = return_level(n, r, 7);
    const std::uint32_t changed = std::uint32_t(returns != p.returns) << 5 |
                                  std::uint32_t(intensity != last_intensity_[m]) << 4 |
                                  std::uint32_t(classification != p.classification) << 3 |
                                  std::uint32_t(scan_angle != p.scan_angle) << 2 |
                                  std::uint32_t(user_data != p.user_data) << 1 |
                                  std::uint32_t(point_source != p.point_source);
    e.encode_symbol(changed_, changed);
    if (changed & 32) {
        e.encode_symbol(returns_[p.returns], returns);
        p.returns = returns;
    }
    if (changed & 16) {
        intensity_.encode(e, last_intensity_[m], intensity, m < 3 ? m : 3);
        last_intensity_[m] = intensity;
    }
    if (changed & 8) {
        e.encode_symbol(classification_[p.classification], classification);
        p.classification = classification;
    }
    if (changed & 4) {
        e.encode_symbol(scan_angle_[(returns >> 6) & 1], std::uint8_t(scan_angle - p.scan_angle));
        p.scan_angle = scan_angle;
    }
    if (changed & 2) {
        e.encode_symbol(user_data_[p.user_data], user_data);
        p.user_data = user_data;
    }
    if (changed & 1) {
        point_source_.encode(e, p.point_source, point_source, 0);
        p.point_source = point_source;
    }
    const unsigned single = n == 1;
    const std::int32_t dx = std::int32_t(std::uint32_t(x) - std::uint32_t(p.x));
    dx_.encode(e, x_step_[m].get(), dx, single);
    x_step_[m].add(dx);
    unsigned k = dx_.k();
    const std::int32_t dy = std::int32_t(std::uint32_t(y) - std::uint32_t(p.y));
    dy_.encode(e, y_step_[m].get(), dy, single + (k < 20 ? k & ~1u : 20));
    y_step_[m].add(dy);
    k = (dx_.k() + dy_.k()) / 2;
    z_.encode(e, last_z_[l], z, single + (k < 18 ? k & ~1u : 18));
    last_z_[l] = z;
    p.x = x;
    p.y = y;
    p.z = z;
}

// ---- GPSTIME11 ----

using gps::least_multi;
using gps::most_multi;
using gps::multiplier;
using gps::step_between;
using gps::v2::new_sequence;
using gps::v2::unchanged;

unsigned gpstime11_encoder::other_sequence(std::uint64_t time) const {
    for (unsigned i = 1; i < 4; ++i) {
        std::int32_t step = 0;
        if (step_between(times_[(last_ + i) & 3], time, step)) {
            return i;
        }
    }
    return 0;
}

void gpstime11_encoder::start_sequence(arithmetic_encoder &e, std::uint64_t time) {
    step_.encode(e, std::int32_t(times_[last_] >> 32), std::int32_t(time >> 32), 8);
    e.write_int(std::uint32_t(time));
    next_ = (next_ + 1) & 3;
    last_ = next_;
    steps_[last_] = 0;
    extremes_[last_] = 0;
    times_[last_] = time;
}

void gpstime11_encoder::next(arithmetic_encoder &e, const unsigned char *raw) {
    const auto time = load<std::uint64_t>(raw);
    // A time in another sequence switches to it and is coded there.
    for (;;) {
        const unsigned s = last_;
        std::int32_t step = 0;
        const bool near = step_between(times_[s], time, step);
        if (steps_[s] == 0) {
            if (time == times_[s]) {
                e.encode_symbol(zero_step_, 0);
            } else if (near) {
                e.encode_symbol(zero_step_, 1);
                step_.encode(e, 0, step, 0);
                steps_[s] = step;
                extremes_[s] = 0;
                times_[s] = time;
            } else if (const unsigned other = other_sequence(time); other != 0) {
                e.encode_symbol(zero_step_, other + 2);
                last_ = (s + other) & 3;
                continue;
            } else {
                e.encode_symbol(zero_step_, 2);
                start_sequence(e, time);
            }
            return;
        }
        if (time == times_[s]) {
            e.encode_symbol(multi_, unchanged);
            return;
        }
        if (!near) {
            if (const unsigned other = other_sequence(time); other != 0) {
                e.encode_symbol(multi_, new_sequence + other);
                last_ = (s + other) & 3;
                continue;
            }
            e.encode_symbol(multi_, new_sequence);
            start_sequence(e, time);
            return;
        }
        const std::int32_t multi = multiplier(step, steps_[s]);
        const auto extreme = [&] {
            if (++extremes_[s] > 3) {
                steps_[s] = step;
                extremes_[s] = 0;
            }
        };
        if (multi == 1) {
            e.encode_symbol(multi_, 1);
            step_.encode(e, steps_[s], step, 1);
            extremes_[s] = 0;
        } else if (multi > 0 && multi < most_multi) {
            e.encode_symbol(multi_, std::uint32_t(multi));
            step_.encode(e, wrapping_mul(multi, steps_[s]), step, multi < 10 ? 2 : 3);
        } else if (multi > 0) {
            e.encode_symbol(multi_, std::uint32_t(most_multi));
            step_.encode(e, wrapping_mul(most_multi, steps_[s]), step, 4);
            extreme();
        } else if (multi < 0 && multi > least_multi) {
            e.encode_symbol(multi_, std::uint32_t(most_multi - multi));
            step_.encode(e, wrapping_mul(multi, steps_[s]), step, 5);
        } else if (multi < 0) {
            e.encode_symbol(multi_, std::uint32_t(most_multi - least_multi));
            step_.encode(e, wrapping_mul(least_multi, steps_[s]), step, 6);
            extreme();
        } else {
            e.encode_symbol(multi_, 0);
            step_.encode(e, 0, step, 7);
            extreme();
        }
        times_[s] = time;
        return;
    }
}

// ---- RGB12 ----

void rgb12_encoder::first(const unsigned char *raw) {
    for (int c = 0; c < 3; ++c) {
        last_[c] = load<std::uint16_t>(raw + 2 * c);
    }
    models_.reset();
}

void rgb12_encoder::next(arithmetic_encoder &e, const unsigned char *raw) {
    std::uint16_t rgb[3];
    for (int c = 0; c < 3; ++c) {
        rgb[c] = load<std::uint16_t>(raw + 2 * c);
    }
    encode_rgb(e, models_, last_, rgb);
    for (int c = 0; c < 3; ++c) {
        last_[c] = rgb[c];
    }
}

// ---- BYTE ----

bytes10_encoder::bytes10_encoder(unsigned count) : last_(count) {
    models_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        models_.emplace_back(256);
    }
}

void bytes10_encoder::first(const unsigned char *raw) {
    for (std::size_t i = 0; i < last_.size(); ++i) {
        last_[i] = raw[i];
        models_[i].reset();
    }
}

void bytes10_encoder::next(arithmetic_encoder &e, const unsigned char *raw) {
    for (std::size_t i = 0; i < last_.size(); ++i) {
        e.encode_symbol(models_[i], std::uint8_t(raw[i] - last_[i]));
        last_[i] = raw[i];
    }
}

} // namespace laz
