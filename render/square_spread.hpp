// Squares with depth by spreading: the nearest point of an N x N square around each pixel is the
// nearest of the points drawn one pixel each in that square. A pixel's square result is then the
// smallest depth key (d's bits above the colour, the depth test's own order) over the window of
// pixels whose squares cover it: a minimum filter, done along the rows and then down the
// columns. The cost follows the pixels the points touch, not the points times N^2, so large
// squares over many points cost little more than points.
#pragma once

#include "render/frame.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

// A depth key as a signed number, the depth's top bit flipped, so that it orders as the unsigned
// key does and vectors without an unsigned 64-bit comparison compare it in one instruction.
using depth_key_t = std::int64_t;
inline constexpr depth_key_t no_key = std::numeric_limits<depth_key_t>::max();

inline depth_key_t depth_key(std::uint32_t depth, std::uint32_t colour) {
    return depth_key_t(std::uint64_t(depth ^ 0x80000000u) << 32 | colour);
}

inline std::uint32_t key_depth(depth_key_t key) {
    return std::uint32_t(std::uint64_t(key) >> 32) ^ 0x80000000u;
}

// A square of N pixels reaches `before` pixels up and left of its point and `after` down and
// right, so a pixel takes points from `after` before it to `before` after it.
struct square_reach {
    int before, after;
    explicit square_reach(int size) : before((size - 1) / 2), after(size / 2) {}
};

// In place, x[j] = min(x[j .. j + N - 1]) for j < count, from x[0 .. count + N - 2]: windows of
// doubling width, then two of them overlapping, which a minimum does not mind.
[[gnu::always_inline]] inline void window_minima(depth_key_t *x, int count, int size) {
    int width = 1;
    for (; width * 2 <= size; width *= 2) {
        const int reach = count + size - 1 - width;
        for (int j = 0; j < reach; ++j) {
            x[j] = x[j + width] < x[j] ? x[j + width] : x[j];
        }
    }
    if (width < size) {
        const int rest = size - width;
        for (int j = 0; j < count; ++j) {
            x[j] = x[j + rest] < x[j] ? x[j + rest] : x[j];
        }
    }
}

// The columns [first, last] of a row that hold keys; none when last < first.
struct key_span {
    int first = 0, last = -1;
};

// One row of points drawn a pixel each into the nearest keys of its squares along the row: keys
// for the columns their squares reach, which it returns, and nothing written elsewhere. Empties
// the row's depths for the next draw. `line` has room for width + N - 1 keys.
[[gnu::always_inline]] inline key_span spread_row(std::uint32_t *depths,
                                                  const std::uint32_t *colours, int width, int size,
                                                  depth_key_t *keys, depth_key_t *line) {
    int first = 0, last = width - 1;
    while (first < width && depths[first] == empty_depth) {
        ++first;
    }
    while (last > first && depths[last] == empty_depth) {
        --last;
    }
    if (first == width) {
        return {};
    }
    const square_reach reach(size);
    const key_span out{std::max(0, first - reach.before), std::min(width - 1, last + reach.after)};
    const int count = out.last - out.first + 1, from = out.first - reach.after;
    for (int j = 0; j < count + size - 1; ++j) {
        const int c = from + j;
        line[j] = c < first || c > last || depths[c] == empty_depth
                      ? no_key
                      : depth_key(depths[c], colours[c]);
    }
    std::fill(depths + first, depths + last + 1, empty_depth);
    window_minima(line, count, size);
    std::copy_n(line, count, keys + out.first);
    return out;
}

// Keys spread along the rows [first, last] of a plane, `stride` keys from one row to the next,
// each row's in its span.
struct key_rows {
    const depth_key_t *keys;
    const key_span *spans; // a row's at its number
    std::size_t stride;
    int first, last;
};

// Columns are spread in strips this many keys wide, so that a block's rows of a strip stay in
// the nearest cache while windows of doubling height pass over them.
inline constexpr int strip_keys = 64;

// The keys of rows [row_lo, row_hi) spread down the columns, kept in a frame's depths and colours
// (indexed as the keys are) where nearer than what they hold. `strip` has room for
// (row_hi - row_lo + N - 1) * strip_keys keys.
[[gnu::always_inline]] inline void spread_columns(const key_rows &in, int row_lo, int row_hi,
                                                  int width, int size, std::uint32_t *depths,
                                                  std::uint32_t *colours, depth_key_t *strip) {
    const int first_in = row_lo - square_reach(size).after, rows_in = row_hi - row_lo + size - 1;
    int height = 1;
    while (height * 2 <= size) {
        height *= 2;
    }
    const int rest = size - height;
    const int q0 = std::max(in.first, first_in), q1 = std::min(in.last, first_in + rows_in - 1);
    key_span reached{width, -1};
    for (int q = q0; q <= q1; ++q) {
        if (in.spans[q].first <= in.spans[q].last) {
            reached.first = std::min(reached.first, in.spans[q].first);
            reached.last = std::max(reached.last, in.spans[q].last);
        }
    }
    for (int c0 = reached.first; c0 <= reached.last; c0 += strip_keys) {
        const int n = std::min(strip_keys, reached.last + 1 - c0);
        for (int i = 0; i < rows_in; ++i) {
            const int q = first_in + i;
            depth_key_t *to = strip + std::size_t(i) * strip_keys;
            const key_span span = q < in.first || q > in.last ? key_span{} : in.spans[q];
            const int from = std::clamp(span.first - c0, 0, n),
                      to_end = std::clamp(span.last + 1 - c0, from, n);
            std::fill_n(to, from, no_key);
            std::copy_n(in.keys + std::size_t(q) * in.stride + std::size_t(c0 + from),
                        to_end - from, to + from);
            std::fill(to + to_end, to + n, no_key);
        }
        for (int w = 1; w < height; w *= 2) {
            for (int i = 0; i + w < rows_in; ++i) {
                depth_key_t *x = strip + std::size_t(i) * strip_keys;
                const depth_key_t *y = x + std::size_t(w) * strip_keys;
                for (int c = 0; c < n; ++c) {
                    x[c] = y[c] < x[c] ? y[c] : x[c];
                }
            }
        }
        for (int row = row_lo; row < row_hi; ++row) {
            const depth_key_t *x = strip + std::size_t(row - row_lo) * strip_keys;
            const depth_key_t *y = x + std::size_t(rest) * strip_keys;
            const std::size_t at = std::size_t(row) * in.stride + std::size_t(c0);
            std::uint32_t *d = depths + at, *colour = colours + at;
            for (int c = 0; c < n; ++c) {
                const depth_key_t key = y[c] < x[c] ? y[c] : x[c];
                const depth_key_t old = depth_key(d[c], colour[c]);
                const depth_key_t kept = key < old ? key : old;
                d[c] = key_depth(kept);
                colour[c] = std::uint32_t(kept);
            }
        }
    }
}

// The same, built for wider vectors; callers check the CPU first. The portable ones are inline
// so that these take them whole and vectorise them for their instruction set.
using spread_row_fn = key_span (*)(std::uint32_t *depths, const std::uint32_t *colours, int width,
                                   int size, depth_key_t *keys, depth_key_t *line);
using spread_columns_fn = void (*)(const key_rows &in, int row_lo, int row_hi, int width, int size,
                                   std::uint32_t *depths, std::uint32_t *colours,
                                   depth_key_t *strip);
key_span spread_row_avx2(std::uint32_t *depths, const std::uint32_t *colours, int width, int size,
                         depth_key_t *keys, depth_key_t *line);
key_span spread_row_avx512(std::uint32_t *depths, const std::uint32_t *colours, int width, int size,
                           depth_key_t *keys, depth_key_t *line);
void spread_columns_avx2(const key_rows &in, int row_lo, int row_hi, int width, int size,
                         std::uint32_t *depths, std::uint32_t *colours, depth_key_t *strip);
void spread_columns_avx512(const key_rows &in, int row_lo, int row_hi, int width, int size,
                           std::uint32_t *depths, std::uint32_t *colours, depth_key_t *strip);
