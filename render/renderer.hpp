// The renderer: everything a draw needs besides its frame, view and mode. The kernel for this
// CPU, the threads that share each draw, and every piece of scratch memory they use live in one
// object, so that two renderers draw side by side without touching each other. Whatever the
// kernel or the threads, the pixels are those of the plain per-point loop.
#pragma once

#include "render/device.hpp"
#include "render/sharing/wait_stats.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tick_pacing {
class tick_source;
}

enum class simd_level { scalar, avx2, avx512 };

// The widest level this CPU and build can run.
simd_level best_simd_level();
bool simd_level_supported(simd_level level);
// Makes the levels above `widest` count as unsupported, so that what happens on a lesser CPU
// can be tried on this one. A fact about the machine, not about any one renderer.
void limit_simd_levels(simd_level widest);
const char *simd_level_name(simd_level level);
std::optional<simd_level> simd_level_named(std::string_view name);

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
    // From here a draw of pieces with depth (a part of a large cloud) goes in layers too; with
    // depth the order does not matter, so it pays sooner than for records in order.
    int layered_pieces_from = 1 << 20;
    // From here (the pixels a draw's squares would cover, over the frame's pixels), squares
    // with depth are drawn a pixel a point and spread into squares afterwards: the spreading
    // costs the pixels the points reach, the squares their points times N^2. Measured, the two
    // cost the same at about half the frame.
    double spread_cover = 0.5;
};

// A run of consecutive records, and the number the first of them has in the scene (the next
// ones count on from it); or, with `numbers`, each record's own number. Made with braces, a run
// given null `numbers` has none. No default member initialiser: every piece of a draw starts
// with room for `most_runs` of them, which would otherwise be written, 48 KiB, every piece.
struct record_run {
    const float *records;
    int count;
    std::uint32_t first_number;
    const std::uint32_t *numbers;
};

// Records given piece by piece, for a draw in an order other than the records' own: each piece
// is at most `piece_points` records in runs.
struct record_pieces {
    static constexpr int piece_points = 2048;
    static constexpr int most_runs = piece_points;
    std::uint64_t pieces;
    // Fills `runs` with piece `piece`'s runs; returns how many there are.
    int (*runs_of)(const void *context, std::uint64_t piece, record_run *runs);
    const void *context;
};

class renderer {
  public:
    // One thread (the caller's) and the widest kernel the CPU has. Throws std::system_error
    // when a thread cannot be started.
    explicit renderer(int threads = 1);
    ~renderer();
    renderer(const renderer &) = delete;
    renderer &operator=(const renderer &) = delete;

    // The kernel for later draws; an unsupported level falls back to the portable one.
    void set_simd_level(simd_level level);
    simd_level simd() const;

    // Threads sharing each draw (1 = the caller's thread alone, at most 256). Workers start once
    // and are reused. Throws std::system_error when a thread cannot be started.
    void set_threads(int threads);
    int threads() const;

    void set_strategy(const draw_strategy &strategy);

    // Where the workers learn of the system's timer ticks and of their cores' waits, for pacing
    // beside a busy program; the machine's own unless a test passes its own.
    void set_tick_source(std::shared_ptr<const tick_pacing::tick_source> ticks);

    // With `measured`, each job (a draw, a clear, a finish) is shared with the workers or done by
    // the caller alone, whichever the last jobs of its kind and size showed quicker, both tried
    // now and then; the pictures are the same either way. With `all` (the default), every job
    // worth sharing is offered to every worker.
    enum class thread_use { all, measured };
    void set_thread_use(thread_use use);

    wait_stats waits() const;

    // Draws the first `count` records of `records` (voxel records: x, y, z, colour).
    void draw(const render_device &device, const float *records, int count);

    // Draws records piece by piece with depth, and keeps in `winners` (a word per word of the
    // depth plane) the number of the record nearest at each pixel. The mode must be a depth one.
    void draw_pieces(const render_device &device, const record_pieces &pieces,
                     std::uint32_t *winners);

    // Ends a frame drawn with depth: the nearest points, already in pixel memory, are shaded
    // when the mode asks for eye-dome lighting, and the depth plane is left empty for the next
    // frame. Nothing to do for a frame drawn without depth.
    void finish(const render_device &device);

    // Shows a picture drawn with depth in another frame of the same size: its colours, shaded by
    // eye-dome lighting when the mode asks, its own pixels and depths left as they are for more
    // points to join them.
    void present(const render_device &picture, const frame &to);

    // The frame's depth plane was written other than by this renderer's draws (by hand, or
    // combined with other processes' planes): finishing and presenting then look at all of it,
    // where they look only at what the draws since it was last emptied touched.
    void depths_written(const frame &f);

    // Black pixel memory: the first `height` rows, `width` words each, ready for the next frame.
    void clear(const frame &f);

    struct state;

  private:
    std::unique_ptr<state> s_;
};

// The renderer behind the system's own calls (`put_object` and the `screen` wrappers). The
// program configures it and passes it on like any other.
renderer &default_renderer();
