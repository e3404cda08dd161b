// LAZ pieces tests build files from, on the program's own encoder: chunk tables, an empty stream,
// and POINT10 chunks of points that move, for hostile and synthetic files.
#pragma once

#include "io/laz/arithmetic_encoder.hpp"
#include "io/laz/chunk_encoder.hpp"
#include "io/laz/integer_encoder.hpp"
#include "io/laz/item_tools.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace laz_test {

inline std::string as_string(const std::vector<unsigned char> &bytes) {
    return {bytes.begin(), bytes.end()};
}

// A chunk table; point counts only for chunks of varying size (`points` not empty).
inline std::string chunk_table(const std::vector<std::uint32_t> &points,
                               const std::vector<std::uint32_t> &bytes) {
    return as_string(laz::chunk_table(points, bytes, !points.empty()));
}

// The bytes of a stream that codes nothing.
inline std::string empty_stream() {
    std::vector<unsigned char> out;
    laz::arithmetic_encoder(out).done();
    return as_string(out);
}

// A POINT10 chunk of points of format 0 that differ from the first only in x, y and z: the first
// record raw, then every later point as the decoder reads it, with nothing but its coordinates
// changed. Coordinates wrap as 32-bit integers, as every encoder's do. The first record's
// intensity must be 0, where a chunk's intensity predictions start.
inline std::string point10_chunk(const std::string &first_record,
                                 const std::vector<std::array<std::int32_t, 3>> &later) {
    std::string records = first_record;
    for (const auto &p : later) {
        std::string r = first_record;
        std::memcpy(r.data(), p.data(), 12);
        records += r;
    }
    std::vector<unsigned char> out;
    laz::chunk_encoder(laz::pointwise_items(0, 0))
        .encode(reinterpret_cast<const unsigned char *>(records.data()), later.size() + 1, out);
    // A lone point's chunk, as these files were first made, holds no stream.
    return later.empty() ? first_record : as_string(out);
}

} // namespace laz_test
