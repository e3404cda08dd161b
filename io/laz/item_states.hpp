// What the coders of POINT10 and POINT14 keep from point to point: last values, running
// predictions and models. The same on both sides of a stream, so that the decoder and the encoder
// hold one each, with their own integer coder, and start each chunk (and each scanner channel)
// from the same state.
#pragma once

#include "io/laz/arithmetic_decoder.hpp"
#include "io/laz/gps_time_steps.hpp"
#include "io/laz/item_tools.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace laz {

// POINT10 version 2.
template <class Integer> struct point10_state {
    struct point {
        std::int32_t x, y, z;
        std::uint16_t intensity;
        std::uint8_t returns, classification, scan_angle, user_data;
        std::uint16_t point_source;
    } last_{};
    std::uint16_t last_intensity_[16] = {};
    median5 x_step_[16], y_step_[16];
    std::int32_t last_z_[8] = {};
    symbol_model changed_{64};
    symbol_model scan_angle_[2] = {symbol_model(256), symbol_model(256)};
    lazy_models returns_{256, 256}, classification_{256, 256}, user_data_{256, 256};
    Integer intensity_{16, 4}, point_source_{16, 1}, dx_{32, 2}, dy_{32, 22}, z_{32, 20};

    // From a chunk's first point, raw.
    void start(const unsigned char *raw) {
        last_ = {load<std::int32_t>(raw),
                 load<std::int32_t>(raw + 4),
                 load<std::int32_t>(raw + 8),
                 0, // the intensity is predicted from per-return values, not from this point
                 raw[14],
                 raw[15],
                 raw[16],
                 raw[17],
                 load<std::uint16_t>(raw + 18)};
        for (int i = 0; i < 16; ++i) {
            last_intensity_[i] = 0;
            x_step_[i] = {};
            y_step_[i] = {};
        }
        for (std::int32_t &z : last_z_) {
            z = 0;
        }
        changed_.reset();
        scan_angle_[0].reset();
        scan_angle_[1].reset();
        returns_.new_chunk();
        classification_.new_chunk();
        user_data_.new_chunk();
        for (Integer *ic : {&intensity_, &point_source_, &dx_, &dy_, &z_}) {
            ic->reset();
        }
    }
};

// GPSTIME11 version 2.
template <class Integer> struct gpstime11_state {
    symbol_model multi_{gps::v2::symbols}, zero_step_{6};
    Integer step_{32, 9};
    unsigned last_ = 0, next_ = 0;
    std::uint64_t times_[4] = {};
    std::int32_t steps_[4] = {};
    std::int32_t extremes_[4] = {};

    // From a chunk's first time, raw.
    void start(const unsigned char *raw) {
        last_ = next_ = 0;
        for (int i = 0; i < 4; ++i) {
            times_[i] = 0;
            steps_[i] = 0;
            extremes_[i] = 0;
        }
        times_[0] = load<std::uint64_t>(raw);
        multi_.reset();
        zero_step_.reset();
        step_.reset();
    }
};

// POINT14's layers, in the order a chunk lists them.
enum point14_layer : unsigned {
    xy_layer,
    z_layer,
    class_layer,
    flags_layer,
    intensity_layer,
    scan_angle_layer,
    user_data_layer,
    point_source_layer,
    gps_time_layer
};

// POINT14 version 3: a point's fields, and one scanner channel's models and last values.
struct point14_fields {
    std::int32_t x, y, z;
    std::uint16_t intensity;
    std::uint8_t returns, flags, classification, user_data;
    std::int16_t scan_angle;
    std::uint16_t point_source;
    std::uint64_t gps_time;
    bool gps_time_changed;

    static point14_fields of(const unsigned char *raw) {
        return {load<std::int32_t>(raw),
                load<std::int32_t>(raw + 4),
                load<std::int32_t>(raw + 8),
                load<std::uint16_t>(raw + 12),
                raw[14],
                raw[15],
                raw[16],
                raw[17],
                load<std::int16_t>(raw + 18),
                load<std::uint16_t>(raw + 20),
                load<std::uint64_t>(raw + 22),
                false};
    }
};

template <class Integer> struct point14_channel {
    bool used = false;
    point14_fields last{};
    // x, y: the channel's returns layer
    symbol_model changed[8] = {symbol_model(128), symbol_model(128), symbol_model(128),
                               symbol_model(128), symbol_model(128), symbol_model(128),
                               symbol_model(128), symbol_model(128)};
    symbol_model channel_step{3};
    lazy_models return_counts{16, 16}, return_numbers{16, 16};
    symbol_model return_step_same_time{13};
    Integer dx{32, 2}, dy{32, 22};
    median5 x_step[12], y_step[12];
    // z, class, intensity
    Integer z{32, 20};
    std::int32_t last_z[8] = {};
    lazy_models classes{64, 256};
    Integer intensity{16, 4};
    std::uint16_t last_intensity[8] = {};
    // the rest, made only when every field is coded
    struct rest {
        lazy_models flags{64, 64}, user_data{64, 256};
        Integer scan_angle{16, 2}, point_source{16, 1};
        symbol_model gps_multi{gps::v3::symbols}, gps_zero_step{5};
        Integer gps_step{32, 9};
        unsigned last_sequence = 0, next_sequence = 0;
        std::uint64_t times[4] = {};
        std::int32_t steps[4] = {};
        std::int32_t extremes[4] = {};
    };
    std::unique_ptr<rest> more;

    // Seen for the first time in a chunk: from `from`, the last point of the channel before it
    // (or the chunk's first point), with fresh models; `every_field`: the rest too.
    void start(const point14_fields &from, bool every_field) {
        for (symbol_model &m : changed) {
            m.reset();
        }
        channel_step.reset();
        return_counts.new_chunk();
        return_numbers.new_chunk();
        return_step_same_time.reset();
        dx.reset();
        dy.reset();
        for (int i = 0; i < 12; ++i) {
            x_step[i] = {};
            y_step[i] = {};
        }
        z.reset();
        classes.new_chunk();
        intensity.reset();
        for (int i = 0; i < 8; ++i) {
            last_z[i] = from.z;
            last_intensity[i] = from.intensity;
        }
        if (every_field) {
            if (!more) {
                more = std::make_unique<rest>();
            }
            rest &r = *more;
            r.flags.new_chunk();
            r.user_data.new_chunk();
            r.scan_angle.reset();
            r.point_source.reset();
            r.gps_multi.reset();
            r.gps_zero_step.reset();
            r.gps_step.reset();
            r.last_sequence = r.next_sequence = 0;
            for (int i = 0; i < 4; ++i) {
                r.times[i] = 0;
                r.steps[i] = 0;
                r.extremes[i] = 0;
            }
            r.times[0] = from.gps_time;
        }
        last = from;
        last.gps_time_changed = false;
        used = true;
    }
};

// The scanner channels of a chunk's POINT14 coder: at the chunk's first point none is used yet,
// and the point's own is started from it. Returns that channel.
template <class Integer>
point14_channel<Integer> &
start_point14_channel(std::array<std::unique_ptr<point14_channel<Integer>>, 4> &channels,
                      unsigned c, const point14_fields &from, bool every_field) {
    if (!channels[c]) {
        channels[c] = std::make_unique<point14_channel<Integer>>();
    }
    channels[c]->start(from, every_field);
    return *channels[c];
}

template <class Integer>
unsigned start_point14_chunk(std::array<std::unique_ptr<point14_channel<Integer>>, 4> &channels,
                             const point14_fields &first, bool every_field) {
    for (auto &ch : channels) {
        if (ch) {
            ch->used = false;
        }
    }
    const unsigned c = (first.flags >> 4) & 3u;
    start_point14_channel(channels, c, first, every_field);
    return c;
}

// BYTE14 version 3: one scanner channel's last bytes and their models.
struct bytes14_channel {
    bool used = false;
    std::vector<std::uint8_t> last;
    std::vector<symbol_model> models;

    // From `from`'s `count` bytes; `with_models`: the models too (made on first use).
    void start(const std::uint8_t *from, unsigned count, bool with_models) {
        if (models.empty() && with_models) {
            models.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                models.emplace_back(256);
            }
        }
        for (symbol_model &m : models) {
            m.reset();
        }
        last.assign(from, from + count);
        used = true;
    }
};

} // namespace laz
