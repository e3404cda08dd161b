// AVX2 and AVX-512 kernels. Only these functions are built for the wider instruction sets (by
// target attribute, not by compiler flag), so nothing shared with the portable code can pick up
// an instruction the CPU might lack. No fused multiply-add anywhere: each product and sum rounds
// exactly as in `put_pixel`.
#if defined(__x86_64__)

#include "render/kernels.hpp"
#include "render/square_spread.hpp"

// GCC 12 reports its own AVX-512 headers' deliberately undefined registers as possibly
// uninitialised; the warning says nothing about this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#define VOXEL_AVX2 __attribute__((target("avx2")))
#define VOXEL_AVX512 __attribute__((target("avx512f,avx512cd")))

namespace {

// Records stream from memory once a cloud outgrows the caches; the hardware's own prefetching
// leaves the cores waiting, so ask for the records 128 ahead (2 KiB), `n` records' lines at a
// time.
inline void prefetch_records(const float *at, int n) {
    for (int line = 0; line < n * 4; line += 16) {
        _mm_prefetch(reinterpret_cast<const char *>(at + 512 + line), _MM_HINT_T0);
    }
}

// ---- AVX2: eight records at a time ----

struct lanes8 {
    __m256 m00, m01, m02, m10, m11, m12, m20, m21, m22;
    __m256 distance, focal, right, left, top, bottom;
    __m256i centre, pitch;
    int limit;

    VOXEL_AVX2 explicit lanes8(const projection_setup &s)
        : m00(_mm256_set1_ps(s.m.m00)), m01(_mm256_set1_ps(s.m.m01)), m02(_mm256_set1_ps(s.m.m02)),
          m10(_mm256_set1_ps(s.m.m10)), m11(_mm256_set1_ps(s.m.m11)), m12(_mm256_set1_ps(s.m.m12)),
          m20(_mm256_set1_ps(s.m.m20)), m21(_mm256_set1_ps(s.m.m21)), m22(_mm256_set1_ps(s.m.m22)),
          distance(_mm256_set1_ps(camera_distance)), focal(_mm256_set1_ps(s.focal)),
          right(_mm256_set1_ps(s.right)), left(_mm256_set1_ps(s.left)), top(_mm256_set1_ps(s.top)),
          bottom(_mm256_set1_ps(s.bottom)), centre(_mm256_set1_epi32(s.centre)),
          pitch(_mm256_set1_epi32(s.pitch)), limit(s.limit) {}
};

// Projects records p[0..7]: their byte offsets and pixel words, and an all-ones lane for each
// point inside the window (offsets of the others are meaningless).
VOXEL_AVX2 inline __m256i project8(const lanes8 &c, const float *p, __m256i &offset, __m256i &pixel,
                                   __m256 &depth) {
    // Records as [r0|r4], [r1|r5], [r2|r6], [r3|r7], then transposed within 128-bit lanes.
    const __m256 r0 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 16), 1);
    const __m256 r1 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 20), 1);
    const __m256 r2 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 8)), _mm_loadu_ps(p + 24), 1);
    const __m256 r3 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 12)), _mm_loadu_ps(p + 28), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 x = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 y = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 z = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 colour = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));

    const __m256 x_end = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(c.m00, x), _mm256_mul_ps(c.m01, y)), _mm256_mul_ps(c.m02, z));
    const __m256 y_end = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(c.m10, x), _mm256_mul_ps(c.m11, y)), _mm256_mul_ps(c.m12, z));
    const __m256 z_end = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(c.m20, x), _mm256_mul_ps(c.m21, y)), _mm256_mul_ps(c.m22, z));
    const __m256 d = _mm256_add_ps(z_end, c.distance);
    depth = d;
    const __m256 px = _mm256_div_ps(_mm256_mul_ps(x_end, c.focal), d);
    const __m256 py = _mm256_div_ps(_mm256_mul_ps(y_end, c.focal), d);

    const __m256 in_window = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(px, c.right, _CMP_LE_OQ),
                                                         _mm256_cmp_ps(px, c.left, _CMP_GE_OQ)),
                                           _mm256_and_ps(_mm256_cmp_ps(py, c.top, _CMP_LE_OQ),
                                                         _mm256_cmp_ps(py, c.bottom, _CMP_GE_OQ)));
    const __m256i X = _mm256_cvttps_epi32(px), Y = _mm256_cvttps_epi32(py);
    offset = _mm256_sub_epi32(_mm256_add_epi32(c.centre, _mm256_slli_epi32(X, 2)),
                              _mm256_mullo_epi32(Y, c.pitch));
    pixel = _mm256_cvttps_epi32(colour);
    return _mm256_castps_si256(in_window);
}

// Stores the lanes set in `mask`, lowest first: record order decides a shared pixel's colour.
VOXEL_AVX2 inline void store8(unsigned char *pixels, unsigned mask, __m256i offset, __m256i pixel) {
    alignas(32) std::int32_t offsets[8], words[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(offsets), offset);
    _mm256_store_si256(reinterpret_cast<__m256i *>(words), pixel);
    while (mask != 0) {
        const int lane = __builtin_ctz(mask);
        std::memcpy(pixels + offsets[lane], &words[lane], sizeof(std::int32_t));
        mask &= mask - 1;
    }
}

VOXEL_AVX2 inline __m256i in_band8(__m256i offset, int lo, int hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(lo - 1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), offset));
}

// ---- AVX-512: sixteen records at a time ----

struct lanes16 {
    __m512 m00, m01, m02, m10, m11, m12, m20, m21, m22;
    __m512 distance, focal, right, left, top, bottom;
    __m512i centre, pitch;
    int limit;

    VOXEL_AVX512 explicit lanes16(const projection_setup &s)
        : m00(_mm512_set1_ps(s.m.m00)), m01(_mm512_set1_ps(s.m.m01)), m02(_mm512_set1_ps(s.m.m02)),
          m10(_mm512_set1_ps(s.m.m10)), m11(_mm512_set1_ps(s.m.m11)), m12(_mm512_set1_ps(s.m.m12)),
          m20(_mm512_set1_ps(s.m.m20)), m21(_mm512_set1_ps(s.m.m21)), m22(_mm512_set1_ps(s.m.m22)),
          distance(_mm512_set1_ps(camera_distance)), focal(_mm512_set1_ps(s.focal)),
          right(_mm512_set1_ps(s.right)), left(_mm512_set1_ps(s.left)), top(_mm512_set1_ps(s.top)),
          bottom(_mm512_set1_ps(s.bottom)), centre(_mm512_set1_epi32(s.centre)),
          pitch(_mm512_set1_epi32(s.pitch)), limit(s.limit) {}
};

VOXEL_AVX512 inline __mmask16 project16(const lanes16 &c, const float *p, __m512i &offset,
                                        __m512i &pixel, __m512 &depth) {
    // Four registers of four records: pick x,y and z,colour from each pair, then join halves.
    const __m512i pick_xy =
        _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    const __m512i pick_zc =
        _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512i low_halves =
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i high_halves =
        _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
    const __m512 e = _mm512_loadu_ps(p + 32), f = _mm512_loadu_ps(p + 48);
    const __m512 ab_xy = _mm512_permutex2var_ps(a, pick_xy, b);
    const __m512 ef_xy = _mm512_permutex2var_ps(e, pick_xy, f);
    const __m512 ab_zc = _mm512_permutex2var_ps(a, pick_zc, b);
    const __m512 ef_zc = _mm512_permutex2var_ps(e, pick_zc, f);
    const __m512 x = _mm512_permutex2var_ps(ab_xy, low_halves, ef_xy);
    const __m512 y = _mm512_permutex2var_ps(ab_xy, high_halves, ef_xy);
    const __m512 z = _mm512_permutex2var_ps(ab_zc, low_halves, ef_zc);
    const __m512 colour = _mm512_permutex2var_ps(ab_zc, high_halves, ef_zc);

    const __m512 x_end = _mm512_add_ps(
        _mm512_add_ps(_mm512_mul_ps(c.m00, x), _mm512_mul_ps(c.m01, y)), _mm512_mul_ps(c.m02, z));
    const __m512 y_end = _mm512_add_ps(
        _mm512_add_ps(_mm512_mul_ps(c.m10, x), _mm512_mul_ps(c.m11, y)), _mm512_mul_ps(c.m12, z));
    const __m512 z_end = _mm512_add_ps(
        _mm512_add_ps(_mm512_mul_ps(c.m20, x), _mm512_mul_ps(c.m21, y)), _mm512_mul_ps(c.m22, z));
    const __m512 d = _mm512_add_ps(z_end, c.distance);
    depth = d;
    const __m512 px = _mm512_div_ps(_mm512_mul_ps(x_end, c.focal), d);
    const __m512 py = _mm512_div_ps(_mm512_mul_ps(y_end, c.focal), d);

    __mmask16 k = _mm512_cmp_ps_mask(px, c.right, _CMP_LE_OQ);
    k = _mm512_mask_cmp_ps_mask(k, px, c.left, _CMP_GE_OQ);
    k = _mm512_mask_cmp_ps_mask(k, py, c.top, _CMP_LE_OQ);
    k = _mm512_mask_cmp_ps_mask(k, py, c.bottom, _CMP_GE_OQ);
    const __m512i X = _mm512_cvttps_epi32(px), Y = _mm512_cvttps_epi32(py);
    offset = _mm512_sub_epi32(_mm512_add_epi32(c.centre, _mm512_slli_epi32(X, 2)),
                              _mm512_mullo_epi32(Y, c.pitch));
    pixel = _mm512_cvttps_epi32(colour);
    return k;
}

VOXEL_AVX512 inline __mmask16 in_band16(__mmask16 k, __m512i offset, int lo, int hi) {
    k = _mm512_mask_cmp_epi32_mask(k, offset, _mm512_set1_epi32(lo), _MM_CMPINT_NLT);
    return _mm512_mask_cmp_epi32_mask(k, offset, _mm512_set1_epi32(hi), _MM_CMPINT_LT);
}

// Overlapping lanes of a scatter are written lowest lane first, so the later record wins exactly
// as in sequential drawing.
VOXEL_AVX512 inline void store16(unsigned char *pixels, __mmask16 k, __m512i offset,
                                 __m512i pixel) {
    _mm512_mask_i32scatter_epi32(pixels, k, offset, pixel, 1);
}

} // namespace

VOXEL_AVX2 void draw_points_avx2(const projection_setup &s, const float *records, int count,
                                 const band_target &t) {
    const lanes8 c(s);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        prefetch_records(records + 4L * i, 8);
        __m256i offset, pixel;
        __m256 depth;
        const __m256i visible = project8(c, records + 4L * i, offset, pixel, depth);
        if (_mm256_testz_si256(visible, visible)) {
            continue;
        }
        const __m256i keep = _mm256_and_si256(visible, in_band8(offset, t.lo, t.hi));
        store8(t.pixels, unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(keep))), offset, pixel);
    }
    draw_points_scalar(s, records + 4L * i, count - i, t);
}

VOXEL_AVX2 void draw_layer_avx2(const projection_setup &s, const float *records, int count,
                                const layer_target &t) {
    const lanes8 c(s);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        prefetch_records(records + 4L * i, 8);
        __m256i offset, pixel;
        __m256 depth;
        const __m256i visible = project8(c, records + 4L * i, offset, pixel, depth);
        if (_mm256_testz_si256(visible, visible)) {
            continue;
        }
        unsigned mask = unsigned(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_and_si256(visible, in_band8(offset, 1, c.limit)))));
        alignas(32) std::int32_t offsets[8], colours[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(offsets), offset);
        _mm256_store_si256(reinterpret_cast<__m256i *>(colours), pixel);
        for (; mask != 0; mask &= mask - 1) {
            const int lane = __builtin_ctz(mask);
            const std::uint64_t mark = layer_mark(std::uint32_t(colours[lane]), t.stamp);
            std::memcpy(t.marks + 2L * offsets[lane], &mark, sizeof mark);
        }
    }
    draw_layer_scalar(s, records + 4L * i, count - i, t);
}

VOXEL_AVX2 void project_points_avx2(const projection_setup &s, const float *records, int count,
                                    const projected_points &out) {
    const lanes8 c(s);
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i offset, pixel;
        __m256 depth;
        const __m256i visible = project8(c, records + 4L * i, offset, pixel, depth);
        __m256i keep = _mm256_and_si256(visible, in_band8(offset, 1, c.limit));
        if (out.depths != nullptr) {
            keep =
                _mm256_and_si256(keep, _mm256_castps_si256(_mm256_cmp_ps(depth, zero, _CMP_GT_OQ)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.depths + i),
                                _mm256_castps_si256(depth));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.offsets + i),
                            _mm256_and_si256(keep, offset));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.colours + i),
                            _mm256_and_si256(keep, pixel));
    }
    project_points_scalar(s, records + 4L * i, count - i, out.from(i));
}

VOXEL_AVX2 void store_points_avx2(const projected_points &in, int count, const band_target &t) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i offset =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.offsets + i));
        const unsigned mask =
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(in_band8(offset, t.lo, t.hi))));
        if (mask != 0) {
            store8(t.pixels, mask, offset,
                   _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.colours + i)));
        }
    }
    store_points_scalar(in.from(i), count - i, t);
}

VOXEL_AVX512 void draw_points_avx512(const projection_setup &s, const float *records, int count,
                                     const band_target &t) {
    const lanes16 c(s);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        prefetch_records(records + 4L * i, 16);
        __m512i offset, pixel;
        __m512 depth;
        const __mmask16 visible = project16(c, records + 4L * i, offset, pixel, depth);
        const __mmask16 k = in_band16(visible, offset, t.lo, t.hi);
        if (k != 0) {
            store16(t.pixels, k, offset, pixel);
        }
    }
    draw_points_scalar(s, records + 4L * i, count - i, t);
}

VOXEL_AVX512 void draw_layer_avx512(const projection_setup &s, const float *records, int count,
                                    const layer_target &t) {
    const lanes16 c(s);
    const __m512i stamp = _mm512_set1_epi64(std::int64_t(layer_mark(0, t.stamp)));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        prefetch_records(records + 4L * i, 16);
        __m512i offset, pixel;
        __m512 depth;
        const __mmask16 visible = project16(c, records + 4L * i, offset, pixel, depth);
        const __mmask16 k = in_band16(visible, offset, 1, c.limit);
        if (k == 0) {
            continue;
        }
        // Lanes 0-7, then 8-15: record order again decides a shared word.
        const __m512i low =
            _mm512_or_si512(stamp, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(pixel)));
        const __m512i high =
            _mm512_or_si512(stamp, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(pixel, 1)));
        _mm512_mask_i32scatter_epi64(t.marks, __mmask8(k), _mm512_castsi512_si256(offset), low, 2);
        _mm512_mask_i32scatter_epi64(t.marks, __mmask8(k >> 8),
                                     _mm512_extracti64x4_epi64(offset, 1), high, 2);
    }
    draw_layer_scalar(s, records + 4L * i, count - i, t);
}

VOXEL_AVX512 void project_points_avx512(const projection_setup &s, const float *records, int count,
                                        const projected_points &out) {
    const lanes16 c(s);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        prefetch_records(records + 4L * i, 16);
        __m512i offset, pixel;
        __m512 depth;
        __mmask16 k = project16(c, records + 4L * i, offset, pixel, depth);
        k = in_band16(k, offset, 1, c.limit);
        if (out.depths != nullptr) {
            k = _mm512_mask_cmp_ps_mask(k, depth, _mm512_setzero_ps(), _CMP_GT_OQ);
            _mm512_storeu_si512(out.depths + i, _mm512_castps_si512(depth));
        }
        _mm512_storeu_si512(out.offsets + i, _mm512_maskz_mov_epi32(k, offset));
        _mm512_storeu_si512(out.colours + i, _mm512_maskz_mov_epi32(k, pixel));
    }
    project_points_scalar(s, records + 4L * i, count - i, out.from(i));
}

VOXEL_AVX512 void store_points_avx512(const projected_points &in, int count, const band_target &t) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i offset = _mm512_loadu_si512(in.offsets + i);
        const __mmask16 k = in_band16(0xFFFF, offset, t.lo, t.hi);
        if (k != 0) {
            store16(t.pixels, k, offset, _mm512_loadu_si512(in.colours + i));
        }
    }
    store_points_scalar(in.from(i), count - i, t);
}

// Depths are read, compared and written back, so a group's gather cannot start before the
// previous group's scatter: the loop waits on memory once a group. Reading the depths of a group
// further on ahead of time, and throwing the values away, brings their lines into cache while
// the groups in between are stored; the real read then finds them there.
constexpr int warm_ahead = 32;

VOXEL_AVX512 inline void warm_depths(const std::int32_t *offsets, const band_target &t,
                                     __m512i &sink) {
    const __m512i offset = _mm512_loadu_si512(offsets);
    const __mmask16 k = in_band16(0xFFFF, offset, t.lo, t.hi);
    sink = _mm512_mask_i32gather_epi32(sink, k, _mm512_srli_epi32(offset, 2), t.depth, 4);
}

VOXEL_AVX512 void store_depth_avx512(const projected_points &in, int count, const band_target &t) {
    const __m512i ones = _mm512_set1_epi32(-1);
    __m512i first = _mm512_set1_epi32(t.touched->first), last = _mm512_set1_epi32(t.touched->last);
    __m512i warmed = _mm512_setzero_si512();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        if (i + warm_ahead + 16 <= count) {
            warm_depths(in.offsets + i + warm_ahead, t, warmed);
        }
        const __m512i offset = _mm512_loadu_si512(in.offsets + i);
        const __mmask16 k = in_band16(0xFFFF, offset, t.lo, t.hi);
        if (k == 0) {
            continue;
        }
        const __m512i word = _mm512_srli_epi32(offset, 2);
        first = _mm512_mask_min_epi32(first, k, first, word);
        last = _mm512_mask_max_epi32(last, k, last, word);
        // Lanes that share a word with another lane take the portable path: which of them is
        // nearest does not depend on the order they come in.
        const __m512i earlier =
            _mm512_maskz_conflict_epi32(k, _mm512_mask_mov_epi32(ones, k, word));
        const __mmask16 shared =
            _mm512_test_epi32_mask(earlier, earlier) | __mmask16(_mm512_reduce_or_epi32(earlier));
        const __mmask16 alone = k & ~shared;
        if (alone != 0) {
            const __m512i colour = _mm512_loadu_si512(in.colours + i);
            const __m512i depth = _mm512_loadu_si512(in.depths + i);
            const __m512i kept = _mm512_mask_i32gather_epi32(ones, alone, word, t.depth, 4);
            __mmask16 win = _mm512_mask_cmplt_epu32_mask(alone, depth, kept);
            const __mmask16 tie = _mm512_mask_cmpeq_epi32_mask(alone, depth, kept);
            if (tie != 0) {
                const __m512i kept_colour =
                    _mm512_mask_i32gather_epi32(ones, tie, word, t.nearest, 4);
                win |= _mm512_mask_cmplt_epu32_mask(tie, colour, kept_colour);
            }
            _mm512_mask_i32scatter_epi32(t.depth, win, word, depth, 4);
            _mm512_mask_i32scatter_epi32(t.nearest, win, word, colour, 4);
            if (in.numbers != nullptr) {
                _mm512_mask_i32scatter_epi32(t.winners, win, word,
                                             _mm512_loadu_si512(in.numbers + i), 4);
            }
        }
        for (unsigned rest = shared; rest != 0; rest &= rest - 1) {
            const int lane = i + __builtin_ctz(rest);
            keep_nearest(t, std::size_t(in.offsets[lane] >> 2), in.depths[lane], in.colours[lane],
                         in.numbers != nullptr ? in.numbers + lane : nullptr);
        }
    }
    touch(t, _mm512_reduce_min_epi32(first), _mm512_reduce_max_epi32(last));
    asm volatile("" : : "v"(warmed)); // the reads ahead are kept, though their values are not
    store_depth_scalar(in.from(i), count - i, t);
}

VOXEL_AVX512 void merge_layers_avx512(const std::uint64_t *const *marks, int layers,
                                      std::uint32_t older, std::uint32_t *pixels,
                                      std::size_t count) {
    const __m512i oldest_kept = _mm512_set1_epi64(std::int64_t(layer_mark(0xffffffffu, older)));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m512i newest = oldest_kept;
        for (int l = 0; l < layers; ++l) {
            newest = _mm512_max_epu64(newest, _mm512_loadu_si512(marks[l] + i));
        }
        const __mmask8 newer = _mm512_cmpgt_epu64_mask(newest, oldest_kept);
        _mm512_mask_cvtepi64_storeu_epi32(pixels + i, newer, newest);
    }
    const std::uint64_t *rest[max_layers];
    for (int l = 0; l < layers; ++l) {
        rest[l] = marks[l] + i;
    }
    merge_layers_scalar(rest, layers, older, pixels + i, count - i);
}

VOXEL_AVX512 void bin_points_avx512(const projected_points &in, int count,
                                    const std::int32_t *bounds, int bands,
                                    const projected_points &out, std::int32_t *starts) {
    int at = 0;
    for (int b = 0; b < bands; ++b) {
        starts[b] = at;
        const __m512i lo = _mm512_set1_epi32(bounds[b]), hi = _mm512_set1_epi32(bounds[b + 1]);
        int i = 0;
        for (; i + 16 <= count; i += 16) {
            const __m512i offset = _mm512_loadu_si512(in.offsets + i);
            __mmask16 k = _mm512_cmp_epi32_mask(offset, lo, _MM_CMPINT_NLT);
            k = _mm512_mask_cmp_epi32_mask(k, offset, hi, _MM_CMPINT_LT);
            if (k == 0) {
                continue;
            }
            _mm512_storeu_si512(out.offsets + at, _mm512_maskz_compress_epi32(k, offset));
            _mm512_storeu_si512(out.colours + at,
                                _mm512_maskz_compress_epi32(k, _mm512_loadu_si512(in.colours + i)));
            if (in.depths != nullptr) {
                _mm512_storeu_si512(out.depths + at, _mm512_maskz_compress_epi32(
                                                         k, _mm512_loadu_si512(in.depths + i)));
            }
            if (in.numbers != nullptr) {
                _mm512_storeu_si512(out.numbers + at, _mm512_maskz_compress_epi32(
                                                          k, _mm512_loadu_si512(in.numbers + i)));
            }
            at += __builtin_popcount(k);
        }
        at = bin_band_scalar(in, i, count, bounds[b], bounds[b + 1], out, at);
    }
    starts[bands] = at;
}

// ---- spreading squares: the portable loops, vectorised for each set ----

VOXEL_AVX2 key_span spread_row_avx2(std::uint32_t *depths, const std::uint32_t *colours, int width,
                                    int size, depth_key_t *keys, depth_key_t *line) {
    return spread_row(depths, colours, width, size, keys, line);
}

VOXEL_AVX512 key_span spread_row_avx512(std::uint32_t *depths, const std::uint32_t *colours,
                                        int width, int size, depth_key_t *keys, depth_key_t *line) {
    return spread_row(depths, colours, width, size, keys, line);
}

VOXEL_AVX2 void spread_columns_avx2(const key_rows &in, int row_lo, int row_hi, int width, int size,
                                    std::uint32_t *depths, std::uint32_t *colours,
                                    depth_key_t *strip) {
    spread_columns(in, row_lo, row_hi, width, size, depths, colours, strip);
}

VOXEL_AVX512 void spread_columns_avx512(const key_rows &in, int row_lo, int row_hi, int width,
                                        int size, std::uint32_t *depths, std::uint32_t *colours,
                                        depth_key_t *strip) {
    spread_columns(in, row_lo, row_hi, width, size, depths, colours, strip);
}

#endif
