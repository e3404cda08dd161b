#include "io/laz/chunk_encoder.hpp"

#include "io/laz/layered_encoders.hpp"
#include "io/laz/pointwise_encoders.hpp"

#include <cstring>
#include <optional>

namespace laz {

std::vector<item> layered_items(int point_format, std::uint16_t extra) {
    std::vector<item> out{{item_type::point14, 30, 3}};
    switch (point_format) {
    case 6:
        break;
    case 7:
        out.push_back({item_type::rgb14, 6, 3});
        break;
    case 8:
        out.push_back({item_type::rgbnir14, 8, 3});
        break;
    default:
        return {};
    }
    if (extra > 0) {
        out.push_back({item_type::byte14, extra, 3});
    }
    return out;
}

std::vector<item> items_for(int point_format, std::uint16_t extra) {
    return point_format < 6 ? pointwise_items(point_format, extra)
                            : layered_items(point_format, extra);
}

std::vector<item> pointwise_items(int point_format, std::uint16_t extra) {
    std::vector<item> out{{item_type::point10, 20, 2}};
    switch (point_format) {
    case 0:
        break;
    case 1:
        out.push_back({item_type::gpstime11, 8, 2});
        break;
    case 2:
        out.push_back({item_type::rgb12, 6, 2});
        break;
    case 3:
        out.push_back({item_type::gpstime11, 8, 2});
        out.push_back({item_type::rgb12, 6, 2});
        break;
    default:
        return {};
    }
    if (extra > 0) {
        out.push_back({item_type::byte10, extra, 2});
    }
    return out;
}

struct chunk_encoder::items {
    point10_encoder point;
    std::optional<gpstime11_encoder> gps;
    std::optional<rgb12_encoder> rgb;
    std::optional<bytes10_encoder> bytes;
    std::uint32_t gps_at = 0, rgb_at = 0, bytes_at = 0;

    void first(const unsigned char *r) {
        point.first(r);
        if (gps) {
            gps->first(r + gps_at);
        }
        if (rgb) {
            rgb->first(r + rgb_at);
        }
        if (bytes) {
            bytes->first(r + bytes_at);
        }
    }

    void next(arithmetic_encoder &e, const unsigned char *r) {
        point.next(e, r);
        if (gps) {
            gps->next(e, r + gps_at);
        }
        if (rgb) {
            rgb->next(e, r + rgb_at);
        }
        if (bytes) {
            bytes->next(e, r + bytes_at);
        }
    }
};

// Layered: every item's layers, in the order the chunk lists them.
struct chunk_encoder::layers {
    point14_encoder point;
    std::optional<rgb14_encoder> rgb;
    std::optional<bytes14_encoder> bytes;
    std::uint32_t rgb_at = 0, bytes_at = 0;

    void first(const unsigned char *r) {
        unsigned context = 0;
        point.first(r, context);
        if (rgb) {
            rgb->first(r + rgb_at, context);
        }
        if (bytes) {
            bytes->first(r + bytes_at, context);
        }
    }

    void next(const unsigned char *r) {
        unsigned context = 0;
        point.next(r, context);
        if (rgb) {
            rgb->next(r + rgb_at, context);
        }
        if (bytes) {
            bytes->next(r + bytes_at, context);
        }
    }

    template <class F> void each_layer(F &&f) {
        for (unsigned i = 0; i < point14_encoder::layer_count; ++i) {
            f(point.layer(i));
        }
        for (unsigned i = 0; rgb && i < rgb->layer_count(); ++i) {
            f(rgb->layer(i));
        }
        for (unsigned i = 0; bytes && i < bytes->layer_count(); ++i) {
            f(bytes->layer(i));
        }
    }
};

chunk_encoder::chunk_encoder(const std::vector<item> &list) {
    if (!list.empty() && list[0].type == item_type::point14) {
        layers_ = std::make_unique<layers>();
        std::uint32_t at = 0;
        for (const item &i : list) {
            if (i.type == item_type::rgb14 || i.type == item_type::rgbnir14) {
                layers_->rgb.emplace(i.type == item_type::rgbnir14);
                layers_->rgb_at = at;
            } else if (i.type == item_type::byte14) {
                layers_->bytes.emplace(i.size);
                layers_->bytes_at = at;
            }
            at += i.size;
        }
        record_length_ = at;
        return;
    }
    items_ = std::make_unique<items>();
    std::uint32_t at = 0;
    for (const item &i : list) {
        switch (i.type) {
        case item_type::gpstime11:
            items_->gps.emplace();
            items_->gps_at = at;
            break;
        case item_type::rgb12:
            items_->rgb.emplace();
            items_->rgb_at = at;
            break;
        case item_type::byte10:
            items_->bytes.emplace(i.size);
            items_->bytes_at = at;
            break;
        default:
            break;
        }
        at += i.size;
    }
    record_length_ = at;
}

chunk_encoder::~chunk_encoder() = default;

void chunk_encoder::encode(const unsigned char *records, std::size_t count,
                           std::vector<unsigned char> &out) {
    out.insert(out.end(), records, records + record_length_);
    if (layers_) {
        // The number of points, every layer's size, then the layers.
        layers_->first(records);
        for (std::size_t i = 1; i < count; ++i) {
            layers_->next(records + i * record_length_);
        }
        const auto points = std::uint32_t(count);
        const auto put = [&](std::uint32_t v) {
            const auto *b = reinterpret_cast<const unsigned char *>(&v);
            out.insert(out.end(), b, b + 4);
        };
        put(points);
        layers_->each_layer([&](layer_out &l) { put(l.finish()); });
        layers_->each_layer(
            [&](layer_out &l) { out.insert(out.end(), l.bytes.begin(), l.bytes.end()); });
        return;
    }
    items_->first(records);
    // The stream starts after the first point and is ended even when no point follows.
    arithmetic_encoder e(out);
    for (std::size_t i = 1; i < count; ++i) {
        items_->next(e, records + i * record_length_);
    }
    e.done();
}

std::vector<unsigned char> chunk_table(const std::vector<std::uint32_t> &points,
                                       const std::vector<std::uint32_t> &bytes, bool variable) {
    std::vector<unsigned char> table(8, 0);
    const auto count = std::uint32_t(bytes.size());
    std::memcpy(table.data() + 4, &count, 4);
    if (bytes.empty()) {
        return table;
    }
    arithmetic_encoder e(table);
    integer_encoder entries(32, 2);
    std::int32_t last_points = 0, last_bytes = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (variable) {
            entries.encode(e, last_points, std::int32_t(points[i]), 0);
            last_points = std::int32_t(points[i]);
        }
        entries.encode(e, last_bytes, std::int32_t(bytes[i]), 1);
        last_bytes = std::int32_t(bytes[i]);
    }
    e.done();
    return table;
}

} // namespace laz
