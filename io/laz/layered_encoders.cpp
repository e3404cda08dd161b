#include "io/laz/layered_encoders.hpp"

#include "io/laz/gps_time_steps.hpp"

#include <limits>

namespace laz {

namespace {

using gps::least_multi;
using gps::most_multi;
using gps::multiplier;
using gps::step_between;
using gps::v3::new_sequence;

} // namespace

point14_encoder::point14_encoder() = default;
point14_encoder::~point14_encoder() = default;

void point14_encoder::start_channel(unsigned c, const point &from) {
    start_point14_channel(channels_, c, from, true);
}

void point14_encoder::first(const unsigned char *raw, unsigned &context) {
    for (unsigned i = 0; i < layer_count; ++i) {
        layers_[i].start(i == xy_layer || i == z_layer);
    }
    current_ = start_point14_chunk(channels_, point::of(raw), true);
    context = current_;
}

void point14_encoder::start_gps_sequence(channel &ch, std::uint64_t time) {
    channel::rest &r = *ch.more;
    arithmetic_encoder &e = layers_[gps_time_layer].e();
    r.gps_step.encode(e, std::int32_t(r.times[r.last_sequence] >> 32), std::int32_t(time >> 32), 8);
    e.write_int(std::uint32_t(time));
    r.next_sequence = (r.next_sequence + 1) & 3;
    r.last_sequence = r.next_sequence;
    r.steps[r.last_sequence] = 0;
    r.extremes[r.last_sequence] = 0;
    r.times[r.last_sequence] = time;
}

void point14_encoder::write_gps_time(channel &ch, std::uint64_t time) {
    channel::rest &r = *ch.more;
    arithmetic_encoder &e = layers_[gps_time_layer].e();
    // The sequence after the current one within a 32-bit step of the time, 1 to 3 on; 0: none.
    const auto other_sequence = [&] {
        for (unsigned i = 1; i < 4; ++i) {
            std::int32_t step = 0;
            if (step_between(r.times[(r.last_sequence + i) & 3], time, step)) {
                return i;
            }
        }
        return 0u;
    };
    for (;;) {
        const unsigned s = r.last_sequence;
        std::int32_t step = 0;
        const bool near = step_between(r.times[s], time, step);
        if (r.steps[s] == 0) {
            if (near) {
                e.encode_symbol(r.gps_zero_step, 0);
                r.gps_step.encode(e, 0, step, 0);
                r.steps[s] = step;
                r.extremes[s] = 0;
                r.times[s] = time;
            } else if (const unsigned other = other_sequence(); other != 0) {
                e.encode_symbol(r.gps_zero_step, other + 1);
                r.last_sequence = (s + other) & 3;
                continue;
            } else {
                e.encode_symbol(r.gps_zero_step, 1);
                start_gps_sequence(ch, time);
            }
            return;
        }
        if (!near) {
            if (const unsigned other = other_sequence(); other != 0) {
                e.encode_symbol(r.gps_multi, new_sequence + other);
                r.last_sequence = (s + other) & 3;
                continue;
            }
            e.encode_symbol(r.gps_multi, new_sequence);
            start_gps_sequence(ch, time);
            return;
        }
        const std::int32_t multi = multiplier(step, r.steps[s]);
        bool extreme = false;
        if (multi == 1) {
            e.encode_symbol(r.gps_multi, 1);
            r.gps_step.encode(e, r.steps[s], step, 1);
            r.extremes[s] = 0;
        } else if (multi > 0 && multi < most_multi) {
            e.encode_symbol(r.gps_multi, std::uint32_t(multi));
            r.gps_step.encode(e, wrapping_mul(multi, r.steps[s]), step, multi < 10 ? 2 : 3);
        } else if (multi > 0) {
            e.encode_symbol(r.gps_multi, std::uint32_t(most_multi));
            r.gps_step.encode(e, wrapping_mul(most_multi, r.steps[s]), step, 4);
            extreme = true;
        } else if (multi < 0 && multi > least_multi) {
            e.encode_symbol(r.gps_multi, std::uint32_t(most_multi - multi));
            r.gps_step.encode(e, wrapping_mul(multi, r.steps[s]), step, 5);
        } else if (multi < 0) {
            e.encode_symbol(r.gps_multi, std::uint32_t(most_multi - least_multi));
            r.gps_step.encode(e, wrapping_mul(least_multi, r.steps[s]), step, 6);
            extreme = true;
        } else {
            e.encode_symbol(r.gps_multi, 0);
            r.gps_step.encode(e, 0, step, 7);
            extreme = true;
        }
        // Several extreme steps in a row become the new regular step.
        if (extreme && ++r.extremes[s] > 3) {
            r.steps[s] = step;
            r.extremes[s] = 0;
        }
        r.times[s] = time;
        return;
    }
}

void point14_encoder::next(const unsigned char *raw, unsigned &context) {
    const point q = point::of(raw);
    arithmetic_encoder &xy = layers_[xy_layer].e();
    channel *old = channels_[current_].get();
    const point &ol = old->last;
    const unsigned olr = ol.returns & 15u, oln = ol.returns >> 4u;
    const unsigned lpr = (olr == 1 ? 1 : 0) + (olr >= oln ? 2 : 0) + (ol.gps_time_changed ? 4 : 0);
    const unsigned c = (q.flags >> 4) & 3u;
    channel *ch = old;
    if (c != current_) {
        if (!channels_[c] || !channels_[c]->used) {
            start_channel(c, old->last);
        }
        ch = channels_[c].get();
        ch->last.flags = std::uint8_t((ch->last.flags & ~0x30u) | c << 4);
    }
    point &p = ch->last;
    const bool point_source_changed = q.point_source != p.point_source;
    const bool gps_time_changed = q.gps_time != p.gps_time;
    const bool scan_angle_changed = q.scan_angle != p.scan_angle;
    const unsigned last_n = p.returns >> 4u, last_r = p.returns & 15u;
    const unsigned n = q.returns >> 4u, r = q.returns & 15u;
    unsigned changed = unsigned(c != current_) << 6 | unsigned(point_source_changed) << 5 |
                       unsigned(gps_time_changed) << 4 | unsigned(scan_angle_changed) << 3 |
                       unsigned(n != last_n) << 2;
    if (r != last_r) {
        changed |= r == (last_r + 1) % 16 ? 1u : r == (last_r + 15) % 16 ? 2u : 3u;
    }
    xy.encode_symbol(old->changed[lpr], changed);
    context = 0;
    if (c != current_) {
        xy.encode_symbol(old->channel_step, (c - current_ + 3) % 4);
        current_ = c;
        context = c;
    }
    if (changed & 4) {
        xy.encode_symbol(ch->return_counts[last_n], n);
    }
    if ((changed & 3) == 3) {
        if (gps_time_changed) {
            xy.encode_symbol(ch->return_numbers[last_r], r);
        } else {
            xy.encode_symbol(ch->return_step_same_time, (r - last_r + 14) % 16);
        }
    }
    p.returns = q.returns;

    const unsigned m = return_map_16[n][r], level = return_level(n, r, 7);
    const unsigned cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0);
    const unsigned single = n == 1;
    const unsigned step = m << 1 | unsigned(gps_time_changed);

    const std::int32_t dx = std::int32_t(std::uint32_t(q.x) - std::uint32_t(p.x));
    ch->dx.encode(xy, ch->x_step[step].get(), dx, single);
    ch->x_step[step].add(dx);
    unsigned k = ch->dx.k();
    const std::int32_t dy = std::int32_t(std::uint32_t(q.y) - std::uint32_t(p.y));
    ch->dy.encode(xy, ch->y_step[step].get(), dy, single + (k < 20 ? k & ~1u : 20));
    ch->y_step[step].add(dy);
    p.x = q.x;
    p.y = q.y;

    k = (ch->dx.k() + ch->dy.k()) / 2;
    ch->z.encode(layers_[z_layer].e(), ch->last_z[level], q.z, single + (k < 18 ? k & ~1u : 18));
    ch->last_z[level] = q.z;
    p.z = q.z;

    const unsigned context_class = ((p.classification & 0x1Fu) << 1) + (cpr == 3 ? 1 : 0);
    layers_[class_layer].e().encode_symbol(ch->classes[context_class], q.classification);
    layers_[class_layer].changed |= q.classification != p.classification;
    p.classification = q.classification;

    // Edge of flight line, scan direction and the four class flags; the channel's bits apart.
    const unsigned last_flags = (p.flags >> 2 & 0x30u) | (p.flags & 0x0Fu);
    const unsigned flags = (q.flags >> 2 & 0x30u) | (q.flags & 0x0Fu);
    layers_[flags_layer].e().encode_symbol(ch->more->flags[last_flags], flags);
    layers_[flags_layer].changed |= flags != last_flags;
    p.flags = q.flags;

    const unsigned i = cpr << 1 | unsigned(gps_time_changed);
    ch->intensity.encode(layers_[intensity_layer].e(), ch->last_intensity[i], q.intensity, cpr);
    ch->last_intensity[i] = q.intensity;
    layers_[intensity_layer].changed |= q.intensity != p.intensity;
    p.intensity = q.intensity;

    if (scan_angle_changed) {
        ch->more->scan_angle.encode(layers_[scan_angle_layer].e(), p.scan_angle, q.scan_angle,
                                    gps_time_changed);
        layers_[scan_angle_layer].changed = true;
        p.scan_angle = q.scan_angle;
    }
    layers_[user_data_layer].e().encode_symbol(ch->more->user_data[p.user_data / 4], q.user_data);
    layers_[user_data_layer].changed |= q.user_data != p.user_data;
    p.user_data = q.user_data;
    if (point_source_changed) {
        ch->more->point_source.encode(layers_[point_source_layer].e(), p.point_source,
                                      q.point_source, 0);
        layers_[point_source_layer].changed = true;
        p.point_source = q.point_source;
    }
    if (gps_time_changed) {
        write_gps_time(*ch, q.gps_time);
        layers_[gps_time_layer].changed = true;
        p.gps_time = q.gps_time;
    }
    p.gps_time_changed = gps_time_changed;
}

// ---- RGB14 and RGBNIR14 ----

void rgb14_encoder::start_channel(unsigned c, const std::uint16_t *from) {
    if (!channels_[c]) {
        channels_[c] = std::make_unique<channel>();
    }
    channel &ch = *channels_[c];
    ch.rgb.reset();
    for (symbol_model &m : ch.nir) {
        m.reset();
    }
    std::copy(from, from + 4, ch.last);
    ch.used = true;
}

void rgb14_encoder::first(const unsigned char *raw, unsigned context) {
    rgb_.start(false);
    nir_layer_.start(false);
    std::uint16_t from[4] = {};
    for (unsigned c = 0; c < (nir_ ? 4u : 3u); ++c) {
        from[c] = load<std::uint16_t>(raw + 2 * c);
    }
    for (auto &ch : channels_) {
        if (ch) {
            ch->used = false;
        }
    }
    current_ = context;
    start_channel(current_, from);
}

void rgb14_encoder::next(const unsigned char *raw, unsigned context) {
    // On a switch to a channel already used in the chunk, version 3 goes on predicting from the
    // channel it comes from, as LASzip's encoder does.
    std::uint16_t *last = channels_[current_]->last;
    if (current_ != context) {
        current_ = context;
        if (!channels_[current_] || !channels_[current_]->used) {
            start_channel(current_, last);
            last = channels_[current_]->last;
        }
    }
    channel &ch = *channels_[current_];
    std::uint16_t rgb[3];
    for (int c = 0; c < 3; ++c) {
        rgb[c] = load<std::uint16_t>(raw + 2 * c);
    }
    rgb_.changed |= rgb[0] != last[0] || rgb[1] != last[1] || rgb[2] != last[2];
    encode_rgb(rgb_.e(), ch.rgb, last, rgb);
    std::copy(rgb, rgb + 3, last);
    if (!nir_) {
        return;
    }
    const std::uint16_t nir = load<std::uint16_t>(raw + 6);
    const std::uint32_t used = std::uint32_t((nir & 0xFF) != (last[3] & 0xFF)) |
                               std::uint32_t((nir >> 8) != (last[3] >> 8)) << 1;
    arithmetic_encoder &e = nir_layer_.e();
    e.encode_symbol(ch.nir[0], used);
    if (used & 1) {
        e.encode_symbol(ch.nir[1], std::uint32_t((nir & 0xFF) - (last[3] & 0xFF)) & 0xFF);
    }
    if (used & 2) {
        e.encode_symbol(ch.nir[2], std::uint32_t((nir >> 8) - (last[3] >> 8)) & 0xFF);
    }
    nir_layer_.changed |= used != 0;
    last[3] = nir;
}

// ---- BYTE14 ----

void bytes14_encoder::start_channel(unsigned c, const std::uint8_t *from) {
    channels_[c].start(from, count_, true);
}

void bytes14_encoder::first(const unsigned char *raw, unsigned context) {
    for (layer_out &l : layers_) {
        l.start(false);
    }
    for (channel &ch : channels_) {
        ch.used = false;
    }
    current_ = context;
    start_channel(current_, raw);
}

void bytes14_encoder::next(const unsigned char *raw, unsigned context) {
    std::uint8_t *last = channels_[current_].last.data();
    if (current_ != context) {
        current_ = context;
        if (!channels_[current_].used) {
            start_channel(current_, last);
            last = channels_[current_].last.data();
        }
    }
    channel &ch = channels_[current_];
    for (unsigned i = 0; i < count_; ++i) {
        layers_[i].e().encode_symbol(ch.models[i], std::uint8_t(raw[i] - last[i]));
        layers_[i].changed |= raw[i] != last[i];
        last[i] = raw[i];
    }
}

} // namespace laz
