// How `put_object` runs: which instruction set its kernel uses and how many threads share a draw.
// Whatever the choice, the pixels are those of the plain per-point loop.
#pragma once

#include <optional>
#include <string_view>

enum class simd_level { scalar, avx2, avx512 };

// The widest level this CPU and build can run; chosen once at start.
simd_level best_simd_level();
bool simd_level_supported(simd_level level);
// Makes the levels above `widest` count as unsupported, so that what happens on a lesser CPU
// can be tried on this one.
void limit_simd_levels(simd_level widest);
const char *simd_level_name(simd_level level);
std::optional<simd_level> simd_level_named(std::string_view name);

// Selects the kernel for later draws; the level must be supported.
void set_simd_level(simd_level level);
simd_level current_simd_level();

// Threads sharing each draw (1 = the caller's thread alone, at most 256). Workers start once and
// are reused. Throws std::system_error when a thread cannot be started.
void set_render_threads(int threads);
int render_threads();

// The sizes, in points, at which a draw changes how it uses the threads; tests lower them to try
// every way on small clouds.
struct draw_strategy {
    // From here a draw one pixel a point wakes the other threads; below, one draws alone.
    int parallel_from = 16384;
    // From here, with 2 to 4 threads and one pixel a point, each thread draws runs of records
    // into a layer of its own, merged in record order at the end.
    int layered_from = 4 << 20;
    // From here one thread drawing alone projects and stores a point at a time.
    int streaming_from = 4 << 20;
    // From here, with a kernel that sorts in vectors, the threads sort projected points by band
    // in the default mode too (depth mode always does): once the records outgrow the caches,
    // every band scanning every point costs more than the sort.
    int binned_from = 1 << 19;
};
void set_draw_strategy(const draw_strategy &s);
