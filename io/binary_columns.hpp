// Binary fields of fixed-size records, decoded a column at a time: one loop per type and byte
// order over a whole block of records, so decoding costs a load and a conversion per value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

enum class scalar_type : std::uint8_t {
    int8,
    uint8,
    int16,
    uint16,
    int32,
    uint32,
    int64,
    uint64,
    float32,
    float64
};

inline int scalar_size(scalar_type t) {
    constexpr int sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    return sizes[int(t)];
}

inline bool is_floating(scalar_type t) {
    return t == scalar_type::float32 || t == scalar_type::float64;
}

// `count` values of type `t`, `stride` bytes apart from `first`, as doubles in `out`; `swap`
// when the file's byte order is not the machine's.
void load_column(const unsigned char *first, std::size_t stride, std::size_t count, scalar_type t,
                 bool swap, double *out);

// How many records of `stride` bytes to read in one go: up to `most` (a batch), never more than
// the `count` the file has, and fewer when records are large, so that the buffer is sized by
// what the file holds and never by a batch of a size a header merely claims.
inline std::size_t records_per_block(std::size_t stride, std::uint64_t count, std::size_t most) {
    constexpr std::size_t budget = 1 << 20; // bytes; a batch of any common record fits
    const std::size_t fit = stride == 0 ? most : std::max<std::size_t>(1, budget / stride);
    return std::size_t(std::min<std::uint64_t>({most, fit, count}));
}

// One value.
inline double load_scalar(const unsigned char *p, scalar_type t, bool swap) {
    double v;
    load_column(p, 0, 1, t, swap, &v);
    return v;
}
