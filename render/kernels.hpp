// The kernels behind every draw. Drawing a run of records goes in two steps so that threads can
// share it: project (each record's byte offset in pixel memory, 0 where the point is not drawn,
// its colour word and its depth), then store the projected points that fall in one band of rows,
// in record order. Projection performs the operations of `put_pixel` in the same order, so every
// kernel and every split between threads writes exactly its pixels.
#pragma once

#include "frame.hpp"
#include "view.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Projected points, one entry each, in record order.
struct projected_points {
    std::int32_t *offsets;  // byte offset of the pixel, 0 where the point is not drawn
    std::uint32_t *colours; // the pixel word
    std::uint32_t *depths;  // bits of d (positive, so they order like d); null unless needed
};

// What one thread may write: the rows [row_lo, row_hi) of the frame, which are the byte offsets
// [lo, hi) of pixel memory (lo is at least 1: offset 0 is never drawn).
struct band_target {
    unsigned char *pixels;
    int pitch;
    int lo, hi;
    int row_lo, row_hi;
    int width;            // columns a square is clipped to
    std::uint64_t *depth; // the depth plane, in depth mode
    int point_size;       // 1 to 9
};

using project_fn = void (*)(const projection_setup &s, const float *records, int count,
                            const projected_points &out);
using store_fn = void (*)(const projected_points &in, int count, const band_target &t);
// Both steps at once, for one thread drawing one point a pixel without depth.
using draw_fn = void (*)(const projection_setup &s, const float *records, int count,
                         const band_target &t);

// ---- portable kernels ----

inline std::int32_t drawn_offset(const projection_setup &s, const projected &p) {
    if (!inside_window(s, p)) {
        return 0;
    }
    const long offset =
        s.centre + 4L * static_cast<int>(p.px) - long(s.pitch) * static_cast<int>(p.py);
    return inside_pixel_memory(offset) ? std::int32_t(offset) : 0;
}

inline void project_points_scalar(const projection_setup &s, const float *records, int count,
                                  const projected_points &out) {
    for (int i = 0; i < count; ++i) {
        const float *v = records + 4L * i;
        const projected p = project(s.m, v[0], v[1], v[2]);
        std::int32_t offset = drawn_offset(s, p);
        if (out.depths != nullptr) {
            offset = p.d > 0.0f ? offset : 0; // also false for NaN
            out.depths[i] = std::bit_cast<std::uint32_t>(p.d);
        }
        out.offsets[i] = offset;
        out.colours[i] = offset != 0 ? std::uint32_t(static_cast<int>(v[3])) : 0u;
    }
}

inline void store_points_scalar(const projected_points &in, int count, const band_target &t) {
    for (int i = 0; i < count; ++i) {
        const std::int32_t offset = in.offsets[i];
        if (offset >= t.lo && offset < t.hi) {
            std::memcpy(t.pixels + offset, &in.colours[i], sizeof(std::uint32_t));
        }
    }
}

inline void draw_points_scalar(const projection_setup &s, const float *records, int count,
                               const band_target &t) {
    for (int i = 0; i < count; ++i) {
        const float *v = records + 4L * i;
        const std::int32_t offset = drawn_offset(s, project(s.m, v[0], v[1], v[2]));
        if (offset >= t.lo && offset < t.hi) {
            const int pixel = static_cast<int>(v[3]);
            std::memcpy(t.pixels + offset, &pixel, sizeof pixel);
        }
    }
}

// The depth key: d's bits above the colour word, so one unsigned minimum keeps the nearest point
// and, among equal depths, the smaller colour.
inline std::uint64_t depth_key(std::uint32_t depth_bits, std::uint32_t colour) {
    return std::uint64_t(depth_bits) << 32 | colour;
}

inline void store_depth_scalar(const projected_points &in, int count, const band_target &t) {
    for (int i = 0; i < count; ++i) {
        const std::int32_t offset = in.offsets[i];
        if (offset >= t.lo && offset < t.hi) {
            std::uint64_t &key = t.depth[offset >> 2];
            key = std::min(key, depth_key(in.depths[i], in.colours[i]));
        }
    }
}

// N x N squares around each point's pixel, the part in this band's rows and the window's
// columns: painted in record order, or kept by depth.
template <bool Depth>
void store_squares(const projected_points &in, int count, const band_target &t) {
    const int before = (t.point_size - 1) / 2, after = t.point_size / 2;
    const int words = t.pitch / 4;
    for (int i = 0; i < count; ++i) {
        const std::int32_t offset = in.offsets[i];
        if (offset == 0) {
            continue;
        }
        const int row = offset / t.pitch, column = offset % t.pitch / 4;
        const int r0 = std::max(row - before, t.row_lo), r1 = std::min(row + after, t.row_hi - 1);
        const int c0 = std::max(column - before, 0), c1 = std::min(column + after, t.width - 1);
        if constexpr (Depth) {
            const std::uint64_t key = depth_key(in.depths[i], in.colours[i]);
            for (int r = r0; r <= r1; ++r) {
                std::uint64_t *line = t.depth + std::size_t(r) * std::size_t(words);
                for (int c = c0; c <= c1; ++c) {
                    line[c] = std::min(line[c], key);
                }
            }
        } else {
            for (int r = r0; r <= r1; ++r) {
                auto *line = reinterpret_cast<std::uint32_t *>(t.pixels + std::size_t(r) *
                                                                              std::size_t(t.pitch));
                std::fill(line + c0, line + std::max(c0, c1 + 1), in.colours[i]);
            }
        }
    }
}

// ---- x86-64 kernels, chosen at run time; callers check the CPU first ----

void draw_points_avx2(const projection_setup &s, const float *records, int count,
                      const band_target &t);
void draw_points_avx512(const projection_setup &s, const float *records, int count,
                        const band_target &t);
void project_points_avx2(const projection_setup &s, const float *records, int count,
                         const projected_points &out);
void project_points_avx512(const projection_setup &s, const float *records, int count,
                           const projected_points &out);
void store_points_avx2(const projected_points &in, int count, const band_target &t);
void store_points_avx512(const projected_points &in, int count, const band_target &t);
