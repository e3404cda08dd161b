#include "render/edl.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr float far_away = std::numeric_limits<float>::infinity();
constexpr int max_reach = 16; // neighbours at most this many pixels away

// log2 of a positive float: its exponent plus a series for the mantissa's, accurate to a few
// parts in 10^7 and written so that the compiler can run it on a whole row of lanes.
inline float fast_log2(float x) {
    x = std::max(x, std::numeric_limits<float>::min());
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float exponent = float(int(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u); // in [1, 2)
    // log2(m) = 2/ln 2 * atanh(t), t = (m - 1) / (m + 1) in [0, 1/3)
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float series =
        t *
        (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9 + t2 / 11)))));
    return exponent + 2.8853900817779268f * series;
}

// 2^x for x <= 0, at least 2^-126: a power of two times a polynomial for the fraction.
inline float fast_exp2(float x) {
    x = x >= -126.0f ? std::min(x, 0.0f) : -126.0f;   // not a number too
    const float whole = std::floor(x), f = x - whole; // f in [0, 1)
    const float p =
        1.0f + f * (0.69314718f +
                    f * (0.24022650f + f * (0.05550411f + f * (0.00961813f + f * 0.00133336f))));
    const auto scale = std::bit_cast<float>(std::uint32_t(int(whole) + 127) << 23);
    return std::min(p * scale, 1.0f);
}

// Columns are told lit or not in blocks of this many.
constexpr int lit_block = 16;

float *log_row(edl_scratch &s, int row) {
    return s.log_depths.data() + std::size_t(row + max_reach) * std::size_t(s.stride) + max_reach;
}

#if defined(__x86_64__) && !defined(__clang__)
#define VOXEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VOXEL_CLONES
#endif

VOXEL_CLONES void measure_row(const std::uint32_t *depths, float *logs, int width) {
    for (int c = 0; c < width; ++c) {
        const float l = fast_log2(std::bit_cast<float>(depths[c]));
        logs[c] = depths[c] == empty_depth ? far_away : l;
    }
}

inline float positive(float x) {
    return x > 0.0f ? x : 0.0f;
}

// The shaded colours of one row. Written without branches, one neighbour a pointer, so the
// compiler runs it on a whole register of pixels at a time.
VOXEL_CLONES void shade_row(const float *__restrict own, const float *__restrict const *around,
                            const std::uint32_t *colours, std::uint32_t *pixels, int width,
                            float rate) {
    const float *__restrict n0 = around[0], *__restrict n1 = around[1];
    const float *__restrict n2 = around[2], *__restrict n3 = around[3];
    const float *__restrict n4 = around[4], *__restrict n5 = around[5];
    const float *__restrict n6 = around[6], *__restrict n7 = around[7];
    for (int c = 0; c < width; ++c) {
        const float o = own[c];
        const float sum = positive(o - n0[c]) + positive(o - n1[c]) + positive(o - n2[c]) +
                          positive(o - n3[c]) + positive(o - n4[c]) + positive(o - n5[c]) +
                          positive(o - n6[c]) + positive(o - n7[c]);
        const float shade = fast_exp2(rate * sum);
        const std::uint32_t colour = colours[c];
        const float r = std::ceil(float(colour >> 16 & 0xFFu) * shade);
        const float g = std::ceil(float(colour >> 8 & 0xFFu) * shade);
        const float b = std::ceil(float(colour & 0xFFu) * shade);
        const std::uint32_t shaded = (colour & 0xFF000000u) | std::uint32_t(int(r)) << 16 |
                                     std::uint32_t(int(g)) << 8 | std::uint32_t(int(b));
        pixels[c] = o < far_away ? shaded : colour;
    }
}

} // namespace

std::array<std::pair<int, int>, 8> edl_neighbours(float radius) {
    radius = std::clamp(radius, 0.0f, float(max_reach));
    std::array<std::pair<int, int>, 8> out{};
    for (int k = 0; k < 8; ++k) {
        const double angle = k * 3.14159265358979323846 / 4;
        out[std::size_t(k)] = {int(std::lround(radius * std::cos(angle))),
                               int(std::lround(radius * std::sin(angle)))};
    }
    return out;
}

void edl_prepare(edl_scratch &s, const frame &f) {
    const int width = f.words_per_row();
    const std::size_t size =
        std::size_t(f.height + 2 * max_reach) * std::size_t(width + 2 * max_reach);
    if (s.stride != width + 2 * max_reach || s.log_depths.size() != size) {
        s.stride = width + 2 * max_reach;
        s.log_depths.assign(size, far_away);
        s.lit_words = (width + 64 * lit_block - 1) / (64 * lit_block);
        // Nothing lit: all far away.
        s.lit.assign(std::size_t(std::max(f.height, 0)) * std::size_t(s.lit_words), 0);
    }
}

namespace {

// A row's bits of lit blocks, as blocks of 16 depths that do not AND to all ones (empty); none
// for the columns from `width` on. Whether any is lit.
VOXEL_CLONES bool find_lit_blocks(const std::uint32_t *depths, int width, std::uint64_t *bits,
                                  int words) {
    std::fill_n(bits, words, 0);
    std::uint64_t any = 0;
    for (int b = 0; b * lit_block < width; ++b) {
        const int n = std::min(lit_block, width - b * lit_block);
        std::uint32_t all = empty_depth;
        if (n == lit_block) {
            for (int k = 0; k < lit_block; ++k) {
                all &= depths[b * lit_block + k];
            }
        } else {
            for (int k = 0; k < n; ++k) {
                all &= depths[b * lit_block + k];
            }
        }
        const std::uint64_t bit = std::uint64_t(all != empty_depth) << (b % 64);
        bits[b / 64] |= bit;
        any |= bit;
    }
    return any != 0;
}

// The first block from `b` on whose bit is `set`, or `blocks` if none.
int next_block(const std::uint64_t *bits, int blocks, int b, bool set) {
    while (b < blocks) {
        const std::uint64_t word = (set ? bits[b / 64] : ~bits[b / 64]) >> (b % 64);
        if (word != 0) {
            return std::min(blocks, b + std::countr_zero(word));
        }
        b = (b / 64 + 1) * 64;
    }
    return blocks;
}

// Calls `run(first, last)` for each run of lit blocks, as columns [first, last) of `width`.
template <typename Run> void for_each_run(const std::uint64_t *bits, int width, Run run) {
    const int blocks = (width + lit_block - 1) / lit_block;
    for (int b = next_block(bits, blocks, 0, true); b < blocks;) {
        const int end = next_block(bits, blocks, b, false);
        run(b * lit_block, std::min(width, end * lit_block));
        b = next_block(bits, blocks, end, true);
    }
}

} // namespace

void edl_measure_rows(edl_scratch &s, const frame &f, int row_lo, int row_hi, int lit_first,
                      int lit_last) {
    const std::size_t words = std::size_t(f.words_per_row());
    const int width = std::min(f.width, int(words));
    const auto bits = std::size_t(s.lit_words);
    thread_local std::vector<std::uint64_t> now, measured;
    now.resize(bits);
    measured.resize(bits);
    for (int row = row_lo; row < row_hi; ++row) {
        // Pixels right of the window count as far away: only the window's columns are measured.
        // Outside the blocks lit when the row was last measured the log-depths are already far
        // away: only those and the ones lit now are measured. Rows no draw touched hold no
        // point and are not searched for one.
        const std::uint32_t *depths = f.depth->depth.data() + std::size_t(row) * words;
        std::uint64_t *was = s.lit.data() + std::size_t(row) * bits;
        bool any = false;
        if (row >= lit_first && row <= lit_last) {
            any = find_lit_blocks(depths, width, now.data(), int(bits));
        } else {
            std::fill(now.begin(), now.end(), 0);
        }
        bool before = false;
        for (std::size_t w = 0; w < bits; ++w) {
            measured[w] = now[w] | was[w];
            before |= was[w] != 0;
        }
        if (any || before) {
            float *logs = log_row(s, row);
            for_each_run(measured.data(), width, [&](int first, int last) {
                measure_row(depths + first, logs + first, last - first);
            });
        }
        std::copy(now.begin(), now.end(), was);
    }
}

void edl_shade_rows(edl_scratch &s, const frame &in, const frame &out, const draw_mode &mode,
                    int row_lo, int row_hi, bool empty) {
    const auto offsets = edl_neighbours(mode.edl_radius);
    const std::size_t words = std::size_t(in.words_per_row());
    const std::size_t out_words = std::size_t(out.words_per_row());
    const int width = std::min(in.width, int(words));
    // exp(-300 * strength * sum / 8) as a power of two.
    const float rate = float(-300.0 * mode.edl_strength / 8.0 / std::log(2.0));
    const auto *colours = reinterpret_cast<const std::uint32_t *>(in.pixels);
    auto *pixels = reinterpret_cast<std::uint32_t *>(out.pixels);
    for (int row = row_lo; row < row_hi; ++row) {
        const float *around[8];
        for (std::size_t k = 0; k < 8; ++k) {
            around[k] = log_row(s, row + offsets[k].second) + offsets[k].first;
        }
        // An unlit pixel keeps its colour: only the lit blocks are shaded, the rest copied when
        // the shaded frame is another. Outside them a row's depths are empty already.
        const std::uint64_t *lit = s.lit.data() + std::size_t(row) * std::size_t(s.lit_words);
        const std::uint32_t *in_row = colours + std::size_t(row) * words;
        std::uint32_t *out_row = pixels + std::size_t(row) * out_words;
        std::uint32_t *depths = in.depth->depth.data() + std::size_t(row) * words;
        int copied = 0;
        for_each_run(lit, width, [&](int first, int last) {
            const float *shifted[8];
            for (std::size_t k = 0; k < 8; ++k) {
                shifted[k] = around[k] + first;
            }
            shade_row(log_row(s, row) + first, shifted, in_row + first, out_row + first,
                      last - first, rate);
            if (out_row != in_row) {
                std::copy(in_row + copied, in_row + first, out_row + copied);
            }
            copied = last;
            if (empty) {
                std::fill(depths + first, depths + last, empty_depth);
            }
        });
        if (out_row != in_row) {
            std::copy(in_row + copied, in_row + width, out_row + copied);
        }
    }
}
