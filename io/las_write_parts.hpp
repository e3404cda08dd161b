// Pieces every LAS writer here shares: little-endian fields of a byte vector, the laszip record,
// what the records add up to, and the header made true from it. Only the writers see this.
#pragma once

#include "io/las_header.hpp"
#include "io/las_writer.hpp"
#include "io/laz/laszip_vlr.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <vector>

namespace las_write {

inline constexpr std::size_t vlr_header_size = 54;

template <class T> T get(const std::vector<unsigned char> &b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <class T> void put(std::vector<unsigned char> &b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The laszip record for chunks of `items`: pointwise, or layered from POINT14 on.
inline std::vector<unsigned char> laszip_record(const std::vector<laz::item> &items,
                                                std::uint32_t chunk_points) {
    std::vector<unsigned char> r(vlr_header_size + 34 + 6 * items.size(), 0);
    const std::string_view user = "laszip encoded", description = "by voxel-demo";
    std::copy(user.begin(), user.end(), r.begin() + 2);
    put<std::uint16_t>(r, 18, 22204);
    put<std::uint16_t>(r, 20, std::uint16_t(34 + 6 * items.size()));
    std::copy(description.begin(), description.end(), r.begin() + 22);
    const std::size_t d = vlr_header_size;
    put<std::uint16_t>(r, d, items[0].type == laz::item_type::point14 ? 3 : 2);
    put<std::uint16_t>(r, d + 2, 0);
    r[d + 4] = 3; // the LASzip version these items are as
    r[d + 5] = 5;
    put<std::uint16_t>(r, d + 6, 0);
    put<std::uint32_t>(r, d + 8, 0);
    put<std::uint32_t>(r, d + 12, chunk_points);
    put<std::int64_t>(r, d + 16, -1);
    put<std::int64_t>(r, d + 24, -1);
    put<std::uint16_t>(r, d + 32, std::uint16_t(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        put<std::uint16_t>(r, d + 34 + 6 * i, std::uint16_t(items[i].type));
        put<std::uint16_t>(r, d + 36 + 6 * i, items[i].size);
        put<std::uint16_t>(r, d + 38 + 6 * i, items[i].version);
    }
    return r;
}

// What the written records add up to: their count, counts by return, integer bounds.
struct tally {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 15> by_return{};
    std::array<std::int32_t, 3> lo{std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::max()};
    std::array<std::int32_t, 3> hi{std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::min()};

    void add(const unsigned char *records, std::size_t n, std::uint32_t length, bool wide) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char *r = records + i * length;
            for (int k = 0; k < 3; ++k) {
                std::int32_t v;
                std::memcpy(&v, r + 4 * k, 4);
                lo[std::size_t(k)] = std::min(lo[std::size_t(k)], v);
                hi[std::size_t(k)] = std::max(hi[std::size_t(k)], v);
            }
            const unsigned number = wide ? r[14] & 15u : r[14] & 7u;
            if (number >= 1 && number <= 15) {
                ++by_return[number - 1];
            }
        }
        count += n;
    }
};

// The first file's header made true for the records written.
inline void complete_header(std::vector<unsigned char> &h, const las_header &first, const tally &t,
                            std::size_t files, const las_write_options &o) {
    const bool wide = first.format >= 6;
    h[104] = std::uint8_t(first.format | (o.compressed ? 0x80 : 0));
    if (files > 1) {
        std::fill(h.begin() + 26, h.begin() + 58, 0);
        std::memcpy(h.data() + 26, "MERGE", 5);
    }
    std::fill(h.begin() + 58, h.begin() + 90, 0);
    std::memcpy(h.data() + 58, o.software.data(), std::min<std::size_t>(31, o.software.size()));
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    gmtime_r(&now, &day);
    put<std::uint16_t>(h, 90, std::uint16_t(day.tm_yday + 1));
    put<std::uint16_t>(h, 92, std::uint16_t(day.tm_year + 1900));
    const bool legacy = !wide && t.count <= std::numeric_limits<std::uint32_t>::max();
    put<std::uint32_t>(h, 107, legacy ? std::uint32_t(t.count) : 0u);
    for (std::size_t r = 0; r < 5; ++r) {
        put<std::uint32_t>(h, 111 + 4 * r, legacy ? std::uint32_t(t.by_return[r]) : 0u);
    }
    for (int k = 0; k < 3; ++k) {
        const bool any = t.count > 0;
        const double most = any ? t.hi[std::size_t(k)] * first.scale[k] + first.offset[k] : 0;
        const double least = any ? t.lo[std::size_t(k)] * first.scale[k] + first.offset[k] : 0;
        put<double>(h, 179 + 16 * std::size_t(k), most);
        put<double>(h, 187 + 16 * std::size_t(k), least);
    }
    if (first.minor >= 4 && h.size() >= 375) {
        put<std::uint64_t>(h, 247, t.count);
        for (std::size_t r = 0; r < 15; ++r) {
            put<std::uint64_t>(h, 255 + 8 * r, t.by_return[r]);
        }
    }
}

inline bool write_all(std::FILE *out, const void *data, std::size_t n) {
    return n == 0 || std::fwrite(data, 1, n, out) == n;
}

} // namespace las_write
