#include "io/laz/gps_time_steps.hpp"
#include "io/laz/layered_items.hpp"

namespace laz {

namespace {

using gps::least_multi;
using gps::most_multi;
using gps::v3::new_sequence;

unsigned return_number(std::uint8_t returns) {
    return returns & 15;
}
unsigned return_count(std::uint8_t returns) {
    return returns >> 4;
}

} // namespace

point14_decoder::point14_decoder(bool every_field) : every_field_(every_field) {}
point14_decoder::~point14_decoder() = default;

void point14_decoder::start_channel(unsigned c, const point &from) {
    start_point14_channel(channels_, c, from, every_field_);
}

void point14_decoder::first(const unsigned char *raw, const layer *layers, bool more_points,
                            unsigned &context) {
    for (unsigned i = 0; i < layer_count; ++i) {
        const bool wanted = every_field_ || i == xy_layer || i == z_layer || i == class_layer ||
                            i == intensity_layer;
        layers_[i].start(layers[i], wanted, more_points);
    }
    if (more_points && layers[xy_layer].size == 0) {
        // Every point after the first needs this layer: started on nothing, it overruns.
        layers_[xy_layer].on = true;
        layers_[xy_layer].decoder.start(nullptr, nullptr);
    }
    current_ = start_point14_chunk(channels_, point::of(raw), every_field_);
    context = current_;
}

void point14_decoder::start_gps_sequence(channel &ch) {
    channel::rest &r = *ch.more;
    arithmetic_decoder &d = layers_[gps_time_layer].decoder;
    r.next_sequence = (r.next_sequence + 1) & 3;
    const std::int32_t high = r.gps_step.decode(d, std::int32_t(r.times[r.last_sequence] >> 32), 8);
    r.times[r.next_sequence] = std::uint64_t(std::uint32_t(high)) << 32 | d.read_int();
    r.last_sequence = r.next_sequence;
    r.steps[r.last_sequence] = 0;
    r.extremes[r.last_sequence] = 0;
}

void point14_decoder::read_gps_time(channel &ch) {
    channel::rest &r = *ch.more;
    arithmetic_decoder &d = layers_[gps_time_layer].decoder;
    for (bool switched = true; switched && !d.overrun();) {
        switched = false;
        const unsigned s = r.last_sequence;
        if (r.steps[s] == 0) {
            const std::uint32_t sym = d.decode_symbol(r.gps_zero_step);
            if (sym == 0) {
                r.steps[s] = r.gps_step.decode(d, 0, 0);
                r.times[s] += std::uint64_t(std::int64_t(r.steps[s]));
                r.extremes[s] = 0;
            } else if (sym == 1) {
                start_gps_sequence(ch);
            } else {
                r.last_sequence = (s + sym - 1) & 3;
                switched = true;
            }
            continue;
        }
        const std::uint32_t sym = d.decode_symbol(r.gps_multi);
        if (sym == 1) {
            r.times[s] += std::uint64_t(std::int64_t(r.gps_step.decode(d, r.steps[s], 1)));
            r.extremes[s] = 0;
        } else if (sym < new_sequence) {
            std::int32_t step;
            bool extreme = false;
            if (sym == 0) {
                step = r.gps_step.decode(d, 0, 7);
                extreme = true;
            } else if (sym < std::uint32_t(most_multi)) {
                step = r.gps_step.decode(d, wrapping_mul(std::int32_t(sym), r.steps[s]),
                                         sym < 10 ? 2 : 3);
            } else if (sym == std::uint32_t(most_multi)) {
                step = r.gps_step.decode(d, wrapping_mul(most_multi, r.steps[s]), 4);
                extreme = true;
            } else {
                const std::int32_t multi = most_multi - std::int32_t(sym); // -1 to -10
                if (multi > least_multi) {
                    step = r.gps_step.decode(d, wrapping_mul(multi, r.steps[s]), 5);
                } else {
                    step = r.gps_step.decode(d, wrapping_mul(least_multi, r.steps[s]), 6);
                    extreme = true;
                }
            }
            // Several extreme steps in a row become the new regular step.
            if (extreme && ++r.extremes[s] > 3) {
                r.steps[s] = step;
                r.extremes[s] = 0;
            }
            r.times[s] += std::uint64_t(std::int64_t(step));
        } else if (sym == new_sequence) {
            start_gps_sequence(ch);
        } else {
            r.last_sequence = (s + sym - new_sequence) & 3;
            switched = true;
        }
    }
}

void point14_decoder::next(unsigned char *out, unsigned &context) {
    arithmetic_decoder &xy = layers_[xy_layer].decoder;
    channel *ch = channels_[current_].get();
    // Whether the last point was the first and the last return of its pulse, and whether its
    // time changed, choose the model for what changed in this one.
    {
        const point &l = ch->last;
        const unsigned lr = return_number(l.returns), ln = return_count(l.returns);
        const unsigned lpr = (lr == 1 ? 1 : 0) + (lr >= ln ? 2 : 0) + (l.gps_time_changed ? 4 : 0);
        const std::uint32_t changed = xy.decode_symbol(ch->changed[lpr]);
        if (changed & 64) {
            // Another scanner channel: its own models, started from this channel's last point
            // when it was not used in the chunk yet.
            const unsigned c = (current_ + xy.decode_symbol(ch->channel_step) + 1) % 4;
            if (!channels_[c] || !channels_[c]->used) {
                start_channel(c, ch->last);
            }
            current_ = c;
            context = c;
            ch = channels_[c].get();
            ch->last.flags = std::uint8_t((ch->last.flags & ~0x30u) | c << 4);
        }
        point &p = ch->last;
        const bool point_source_changed = changed & 32;
        const bool gps_time_changed = changed & 16;
        const bool scan_angle_changed = changed & 8;

        const unsigned last_n = return_count(p.returns), last_r = return_number(p.returns);
        const unsigned n = changed & 4 ? xy.decode_symbol(ch->return_counts[last_n]) : last_n;
        unsigned r = last_r;
        switch (changed & 3) {
        case 1:
            r = (last_r + 1) % 16;
            break;
        case 2:
            r = (last_r + 15) % 16;
            break;
        case 3:
            if (gps_time_changed) {
                r = xy.decode_symbol(ch->return_numbers[last_r]);
            } else {
                r = (last_r + xy.decode_symbol(ch->return_step_same_time) + 2) % 16;
            }
            break;
        }
        p.returns = std::uint8_t(n << 4 | r);

        const unsigned m = return_map_16[n][r], level = return_level(n, r, 7);
        const unsigned cpr = (r == 1 ? 2 : 0) + (r >= n ? 1 : 0); // first 2, last 1
        const unsigned single = n == 1;
        const unsigned step = m << 1 | unsigned(gps_time_changed);

        const std::int32_t dx = ch->dx.decode(xy, ch->x_step[step].get(), single);
        p.x = wrapping_add(p.x, dx);
        ch->x_step[step].add(dx);
        unsigned k = ch->dx.k();
        const std::int32_t dy =
            ch->dy.decode(xy, ch->y_step[step].get(), single + (k < 20 ? k & ~1u : 20));
        p.y = wrapping_add(p.y, dy);
        ch->y_step[step].add(dy);

        if (layers_[z_layer].on) {
            k = (ch->dx.k() + ch->dy.k()) / 2;
            p.z = ch->z.decode(layers_[z_layer].decoder, ch->last_z[level],
                               single + (k < 18 ? k & ~1u : 18));
            ch->last_z[level] = p.z;
        }
        if (layers_[class_layer].on) {
            const unsigned context_class = ((p.classification & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
            p.classification = std::uint8_t(
                layers_[class_layer].decoder.decode_symbol(ch->classes[context_class]));
        }
        if (layers_[flags_layer].on) {
            // Edge of flight line, scan direction and the four class flags; the channel bits
            // in between are the channel's own.
            const unsigned last_flags = (p.flags >> 2 & 0x30) | (p.flags & 0x0F);
            const std::uint32_t f =
                layers_[flags_layer].decoder.decode_symbol(ch->more->flags[last_flags]);
            p.flags = std::uint8_t((f & 0x30) << 2 | (p.flags & 0x30) | (f & 0x0F));
        }
        if (layers_[intensity_layer].on) {
            const unsigned i = cpr << 1 | unsigned(gps_time_changed);
            p.intensity = std::uint16_t(
                ch->intensity.decode(layers_[intensity_layer].decoder, ch->last_intensity[i], cpr));
            ch->last_intensity[i] = p.intensity;
        }
        if (layers_[scan_angle_layer].on && scan_angle_changed) {
            p.scan_angle = std::int16_t(ch->more->scan_angle.decode(
                layers_[scan_angle_layer].decoder, p.scan_angle, gps_time_changed));
        }
        if (layers_[user_data_layer].on) {
            p.user_data = std::uint8_t(layers_[user_data_layer].decoder.decode_symbol(
                ch->more->user_data[p.user_data / 4]));
        }
        if (layers_[point_source_layer].on && point_source_changed) {
            p.point_source = std::uint16_t(ch->more->point_source.decode(
                layers_[point_source_layer].decoder, p.point_source, 0));
        }
        if (layers_[gps_time_layer].on && gps_time_changed) {
            read_gps_time(*ch);
            p.gps_time = ch->more->times[ch->more->last_sequence];
        }
        p.gps_time_changed = gps_time_changed;
    }
    const point &p = ch->last;
    store(out, p.x);
    store(out + 4, p.y);
    store(out + 8, p.z);
    store(out + 12, p.intensity);
    out[14] = p.returns;
    out[15] = p.flags;
    out[16] = p.classification;
    out[17] = p.user_data;
    store(out + 18, p.scan_angle);
    store(out + 20, p.point_source);
    store(out + 22, p.gps_time);
}

} // namespace laz
