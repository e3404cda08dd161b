#include "edl.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Log-depths with a border of `max_reach` far-away pixels all round, so that neighbours need no
// bounds checks.
std::vector<float> log_depths;
int stride = 0;

float *log_row(int row) {
    return log_depths.data() + std::size_t(row + max_reach) * std::size_t(stride) + max_reach;
}

#if defined(__x86_64__) && !defined(__clang__)
#define VOXEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VOXEL_CLONES
#endif

VOXEL_CLONES void measure_row(const std::uint64_t *keys, float *logs, int width) {
    for (int c = 0; c < width; ++c) {
        const std::uint64_t key = keys[c];
        const float d = std::bit_cast<float>(std::uint32_t(key >> 32));
        logs[c] = key == empty_depth ? far_away : fast_log2(d);
    }
}

struct shade_setup {
    const float *neighbour[8]; // the row's log-depths at each neighbour's offset
    float rate;                // -300 * strength / 8, in powers of two
};

VOXEL_CLONES void shade_row(const shade_setup &s, const float *logs, std::uint64_t *keys,
                            std::uint32_t *pixels, int width) {
    for (int c = 0; c < width; ++c) {
        const float own = logs[c];
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            sum += std::max(0.0f, own - s.neighbour[k][c]);
        }
        const float shade = sum > 0.0f ? fast_exp2(s.rate * sum) : 1.0f;
        const std::uint64_t key = keys[c];
        const auto colour = std::uint32_t(key);
        std::uint32_t shaded = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const float channel = float((colour >> shift) & 0xFFu) * shade;
            shaded |= std::uint32_t(std::ceil(channel)) << shift;
        }
        shaded |= colour & 0xFF000000u;
        pixels[c] = key == empty_depth ? pixels[c] : shaded;
        keys[c] = empty_depth;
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

void edl_prepare(const frame &f, const draw_mode &) {
    const int width = f.words_per_row();
    const std::size_t size =
        std::size_t(f.height + 2 * max_reach) * std::size_t(width + 2 * max_reach);
    if (stride != width + 2 * max_reach || log_depths.size() != size) {
        stride = width + 2 * max_reach;
        log_depths.assign(size, far_away);
    }
}

void edl_measure_rows(const frame &f, int row_lo, int row_hi) {
    const std::size_t words = std::size_t(f.words_per_row());
    for (int row = row_lo; row < row_hi; ++row) {
        // Pixels right of the window count as far away: only the window's columns are measured.
        measure_row(f.depth + std::size_t(row) * words, log_row(row),
                    std::min(f.width, int(words)));
    }
}

void edl_shade_rows(const frame &f, const draw_mode &mode, int row_lo, int row_hi) {
    const auto offsets = edl_neighbours(mode.edl_radius);
    const std::size_t words = std::size_t(f.words_per_row());
    const int width = std::min(f.width, int(words));
    // exp(-300 * strength * sum / 8) as a power of two.
    const float rate = float(-300.0 * mode.edl_strength / 8.0 / std::log(2.0));
    auto *pixels = reinterpret_cast<std::uint32_t *>(f.pixels);
    for (int row = row_lo; row < row_hi; ++row) {
        shade_setup s{};
        s.rate = rate;
        for (int k = 0; k < 8; ++k) {
            // Screen rows grow downward; a neighbour's offset is (column, row).
            s.neighbour[k] =
                log_row(row + offsets[std::size_t(k)].second) + offsets[std::size_t(k)].first;
        }
        std::uint64_t *keys = f.depth + std::size_t(row) * words;
        std::uint32_t *line = pixels + std::size_t(row) * words;
        shade_row(s, log_row(row), keys, line, width);
        // Words of pixel memory beyond the window (a wide pitch) are not shaded.
        for (std::size_t c = std::size_t(width); c < words; ++c) {
            if (keys[c] != empty_depth) {
                line[c] = std::uint32_t(keys[c]);
                keys[c] = empty_depth;
            }
        }
    }
}
