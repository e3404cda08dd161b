// Every draw, whatever the mode, in the same two steps: project the records, then store them
// band by band. The threads share the projection of each chunk of records and then each stores
// the chunk's points that fall in its own band of rows, in record order, so every pixel and
// every depth key ends up exactly as one thread drawing record by record would leave it.
//
// Chunks are small enough for their projected points to stay in cache, and a ring of them lets
// the threads run a few chunks apart. Projection is handed out in pieces to whichever thread is
// free, so a thread that has more of a chunk to store is helped with the projection meanwhile.
// One wake of the pool per draw, at any size.
#include "band_pool.hpp"
#include "device.hpp"
#include "edl.hpp"
#include "kernels.hpp"
#include "renderer.hpp"
#include "spin_wait.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Below this many points a draw one point a pixel is not worth waking the other threads for.
constexpr int parallel_threshold = 16384;
constexpr int chunk_points = 16384;
constexpr int ring_slots = 4;
constexpr int max_bands = 256;

// From this many points up, with at most `max_layered_threads` threads, a draw one pixel a
// point is split by records instead (see `run_layers`).
constexpr int layered_threshold = 4 << 20;
constexpr int max_layered_threads = 4;

struct kernels {
    draw_fn draw;
    project_fn project;
    store_fn store;
    store_fn store_depth;
    draw_layer_fn draw_layer;
    overlay_fn overlay;
};

kernels kernels_for(simd_level level) {
#if defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return {draw_points_avx512, project_points_avx512, store_points_avx512,
                store_depth_avx512, draw_layer_avx512,     overlay_avx512};
    case simd_level::avx2:
        return {draw_points_avx2, project_points_avx2, store_points_avx2,
                store_depth_scalar, draw_layer_avx2,     overlay_avx2};
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    return {draw_points_scalar, project_points_scalar, store_points_scalar,
            store_depth_scalar, draw_layer_scalar,     overlay_scalar};
}

simd_level simd_ceiling = simd_level::avx512;
simd_level active_level = best_simd_level();
kernels active = kernels_for(active_level);
std::unique_ptr<band_pool> pool;

// The ring of projected chunks. Static: no allocation while drawing.
struct ring_slot {
    alignas(64) std::int32_t offsets[chunk_points];
    alignas(64) std::uint32_t colours[chunk_points];
    alignas(64) std::uint32_t depths[chunk_points];
};
ring_slot ring[ring_slots];

// What each band has touched of the depth plane since it was last emptied.
struct alignas(64) touched_range {
    band_target::touched_words words{std::numeric_limits<std::int32_t>::max(), -1};
};
touched_range touched[max_bands];

struct alignas(64) counter {
    std::atomic<int> value{0};
};

struct draw_job {
    projection_setup setup;
    const float *records;
    int count;
    int threads;
    bool depth;
    project_fn project;
    store_fn store;
    band_target target; // rows and bytes filled in per band
    // Progress, all monotonic over the draw: the next piece to project, pieces projected into
    // each slot, threads that have stored each slot's chunk; and any of these, for waiting.
    counter next_piece, projected[ring_slots], stored[ring_slots];
    std::atomic<std::uint32_t> progress{0};
};

// Records are projected in pieces taken in turn by whichever thread is free, so that a thread
// whose band is crowded in some chunks is helped with the projection while it stores them.
constexpr int piece_points = 2048;
constexpr int pieces_per_chunk = chunk_points / piece_points;

// Band b of n: whole rows, so bands are whole pixels and whole squares' rows.
band_target band_of(const band_target &whole, int band, int bands, int height) {
    band_target t = whole;
    t.touched = &touched[band].words;
    t.row_lo = band * height / bands;
    t.row_hi = (band + 1) * height / bands;
    t.lo = std::max(1, t.row_lo * t.pitch);
    t.hi = band + 1 == bands ? int(pixel_memory_limit) : t.row_hi * t.pitch;
    return t;
}

void made_progress(draw_job &job) {
    job.progress.fetch_add(1, std::memory_order_acq_rel);
    job.progress.notify_all();
}

// Projects the next piece, if its slot of the ring is free (every thread has stored the chunk
// that was there before); false if there is none to take now.
bool project_a_piece(draw_job &job) {
    const int pieces = (job.count + piece_points - 1) / piece_points;
    int piece = job.next_piece.value.load(std::memory_order_acquire);
    for (;;) {
        if (piece >= pieces) {
            return false;
        }
        const int chunk = piece / pieces_per_chunk, slot = chunk % ring_slots;
        if (job.stored[slot].value.load(std::memory_order_acquire) <
            job.threads * (chunk / ring_slots)) {
            return false;
        }
        if (job.next_piece.value.compare_exchange_weak(piece, piece + 1,
                                                       std::memory_order_acq_rel)) {
            break;
        }
    }
    const int chunk = piece / pieces_per_chunk, slot = chunk % ring_slots;
    const int at = piece % pieces_per_chunk * piece_points, first = piece * piece_points;
    ring_slot &r = ring[slot];
    const projected_points out{r.offsets + at, r.colours + at, job.depth ? r.depths + at : nullptr};
    job.project(job.setup, job.records + 4L * first, std::min(piece_points, job.count - first),
                out);
    job.projected[slot].value.fetch_add(1, std::memory_order_acq_rel);
    made_progress(job);
    return true;
}

void run_chunks(void *context, int band) {
    auto &job = *static_cast<draw_job *>(context);
    const band_target target = band_of(job.target, band, job.threads, job.target.row_hi);
    const int chunks = (job.count + chunk_points - 1) / chunk_points;
    for (int c = 0; c < chunks; ++c) {
        const int slot = c % ring_slots, lap = c / ring_slots;
        const int n = std::min(chunk_points, job.count - c * chunk_points);
        // Every earlier chunk in this slot was whole; this one has n points.
        const int wanted = lap * pieces_per_chunk + (n + piece_points - 1) / piece_points;
        auto &projected = job.projected[slot].value;
        while (projected.load(std::memory_order_acquire) < wanted) {
            const std::uint32_t seen = job.progress.load(std::memory_order_acquire);
            if (!project_a_piece(job) && projected.load(std::memory_order_acquire) < wanted) {
                spin_then_wait(job.progress, seen);
            }
        }
        ring_slot &r = ring[slot];
        job.store({r.offsets, r.colours, job.depth ? r.depths : nullptr}, n, target);
        job.stored[slot].value.fetch_add(1, std::memory_order_acq_rel);
        made_progress(job);
    }
}

// One thread, one point a pixel. Projecting a run of records and then storing it is faster
// than doing both a point at a time: the scatter's stores no longer hold up the divisions. Past
// a few million points the records stream from memory and the single loop, with fewer passes,
// wins again.
constexpr int alone_chunk = 2048;
constexpr int streaming_threshold = 4 << 20;

void draw_alone(const projection_setup &setup, const float *records, int count,
                const band_target &whole) {
    if (count >= streaming_threshold) {
        active.draw(setup, records, count, whole);
        return;
    }
    ring_slot &r = ring[0];
    const projected_points points{r.offsets, r.colours, nullptr};
    for (int first = 0; first < count; first += alone_chunk) {
        const int n = std::min(alone_chunk, count - first);
        active.project(setup, records + 4L * first, n, points);
        active.store(points, n, whole);
    }
}

// ---- drawing split by records ----
//
// Past a million points the projection streams the records from memory and the shared pipeline
// above pays for its chunks crossing between cores. Then each thread draws a contiguous share of
// the records on its own: the first straight into the frame, each other one into a layer of its
// own; once all are done, the layers are laid over the frame in thread order, so a later record
// still wins a pixel. With depth, each thread keeps its own depth plane and the nearest point of
// all wins, as it would drawing them in one pass.

// A layer for each thread after the first: colours and the stamp of the draw that wrote them,
// and a depth plane with its colours. Allocated with the threads, not while drawing.
struct layer {
    std::vector<std::uint32_t> colours, stamps, depths;
    band_target::touched_words touched = touched_range{}.words;
};
std::vector<layer> layers;
std::uint32_t draw_stamp = 0;

struct layered_job {
    projection_setup setup;
    const float *records;
    int count;
    int threads;
    band_target whole;
    std::uint32_t stamp;
    std::atomic<int> drawn{0};
};

// This thread's share of the records, in whole vectors.
std::pair<int, int> share_of(int count, int band, int bands) {
    const int begin = int(long(count) * band / bands) & ~15;
    const int end = band + 1 == bands ? count : int(long(count) * (band + 1) / bands) & ~15;
    return {begin, end};
}

// Projects and stores a run of records one piece at a time, in this thread's own slot.
void project_and_store(const layered_job &job, int band, int begin, int end, const band_target &t) {
    ring_slot &r = ring[band];
    for (int first = begin; first < end; first += chunk_points) {
        const int n = std::min(chunk_points, end - first);
        const projected_points points{r.offsets, r.colours, r.depths};
        active.project(job.setup, job.records + 4L * first, n, points);
        active.store_depth(points, n, t);
    }
}

void draw_share(layered_job &job, int band) {
    const auto [begin, end] = share_of(job.count, band, job.threads);
    const float *records = job.records + 4L * begin;
    band_target t = job.whole;
    if (band > 0 && t.depth != nullptr) {
        layer &l = layers[std::size_t(band - 1)];
        l.touched = touched_range{}.words; // the last draw laid it over and emptied it
        t.depth = l.depths.data();
        t.nearest = l.colours.data();
        t.touched = &l.touched;
    }
    if (t.depth != nullptr) {
        project_and_store(job, band, begin, end, t);
    } else if (band == 0) {
        active.draw(job.setup, records, end - begin, t);
    } else {
        layer &l = layers[std::size_t(band - 1)];
        active.draw_layer(job.setup, records, end - begin,
                          {reinterpret_cast<unsigned char *>(l.colours.data()),
                           reinterpret_cast<unsigned char *>(l.stamps.data()), job.stamp});
    }
}

// This thread's share of pixel memory: every layer laid over it, in order.
void lay_over(const layered_job &job, int band) {
    const auto words = std::size_t(pixel_memory_limit / 4);
    const std::size_t first = words * std::size_t(band) / std::size_t(job.threads);
    const std::size_t last = words * std::size_t(band + 1) / std::size_t(job.threads);
    auto *pixels = reinterpret_cast<std::uint32_t *>(job.whole.pixels);
    for (int t = 1; t < job.threads; ++t) {
        layer &l = layers[std::size_t(t - 1)];
        if (job.whole.depth == nullptr) {
            active.overlay(l.colours.data() + first, l.stamps.data() + first, job.stamp,
                           pixels + first, last - first);
            continue;
        }
        const std::size_t from = std::max(first, std::size_t(std::max(0, l.touched.first)));
        const std::size_t to = std::min(last, std::size_t(l.touched.last + 1));
        for (std::size_t w = from; w < to; ++w) {
            if (l.depths[w] != empty_depth) {
                keep_nearest(job.whole, w, l.depths[w], l.colours[w]);
                l.depths[w] = empty_depth;
            }
        }
        if (from < to) {
            touch(band_of(job.whole, band, job.threads, job.whole.row_hi),
                  std::int32_t(from), std::int32_t(to - 1));
        }
    }
}

void run_layers(void *context, int band) {
    auto &job = *static_cast<layered_job *>(context);
    draw_share(job, band);
    job.drawn.fetch_add(1, std::memory_order_acq_rel);
    job.drawn.notify_all();
    for (int done = job.drawn.load(std::memory_order_acquire); done < job.threads;) {
        done = spin_then_wait(job.drawn, done);
    }
    lay_over(job, band);
}

void run_on_bands(void (*job)(void *, int), void *context) {
    if (pool) {
        pool->run(job, context);
    } else {
        job(context, 0);
    }
}

struct frame_job {
    const render_device *device;
    int bands;
};

void clear_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    const frame &f = job.device->target;
    const int r0 = band * f.height / job.bands, r1 = (band + 1) * f.height / job.bands;
    if (f.pitch == f.width * 4) {
        std::memset(f.pixels + std::size_t(r0) * std::size_t(f.pitch), 0,
                    std::size_t(r1 - r0) * std::size_t(f.pitch));
        return;
    }
    for (int row = r0; row < r1; ++row) {
        std::memset(f.pixels + std::size_t(row) * std::size_t(f.pitch), 0,
                    std::size_t(f.width) * 4);
    }
}

// The nearest points are in pixel memory already: the band's part of the plane goes back to
// empty, only as much of it as the band touched.
void empty_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    const band_target::touched_words words = touched[band].words;
    if (words.first <= words.last) {
        std::uint32_t *depths = job.device->target.depth->depth.data();
        std::fill(depths + words.first, depths + words.last + 1, empty_depth);
    }
}

void edl_measure_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    edl_measure_rows(job.device->target, band * job.device->target.height / job.bands,
                     (band + 1) * job.device->target.height / job.bands);
}

void edl_shade_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    const render_device &d = *job.device;
    edl_shade_rows(d.target, d.mode, band * d.target.height / job.bands,
                   (band + 1) * d.target.height / job.bands);
}

} // namespace

// ---- settings ----

bool simd_level_supported(simd_level level) {
    if (level > simd_ceiling) {
        return false;
    }
#if defined(__x86_64__)
    // The choice is made during static initialisation, possibly before libgcc has read the CPU.
    __builtin_cpu_init();
    switch (level) {
    case simd_level::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd");
    case simd_level::avx2:
        return __builtin_cpu_supports("avx2");
    case simd_level::scalar:
        return true;
    }
#endif
    return level == simd_level::scalar;
}

void limit_simd_levels(simd_level widest) {
    simd_ceiling = widest;
}

simd_level best_simd_level() {
    for (simd_level level : {simd_level::avx512, simd_level::avx2}) {
        if (simd_level_supported(level)) {
            return level;
        }
    }
    return simd_level::scalar;
}

const char *simd_level_name(simd_level level) {
    switch (level) {
    case simd_level::avx512:
        return "avx512";
    case simd_level::avx2:
        return "avx2";
    case simd_level::scalar:
        break;
    }
    return "scalar";
}

std::optional<simd_level> simd_level_named(std::string_view name) {
    for (simd_level level : {simd_level::scalar, simd_level::avx2, simd_level::avx512}) {
        if (name == simd_level_name(level)) {
            return level;
        }
    }
    return std::nullopt;
}

void set_simd_level(simd_level level) {
    active_level = simd_level_supported(level) ? level : simd_level::scalar;
    active = kernels_for(active_level);
}

simd_level current_simd_level() {
    return active_level;
}

void set_render_threads(int threads) {
    threads = std::clamp(threads, 1, max_bands);
    if (threads != render_threads()) {
        pool.reset();
        layers.clear();
        pool = threads > 1 ? std::make_unique<band_pool>(threads) : nullptr;
        if (threads <= max_layered_threads) {
            const auto words = std::size_t(pixel_memory_limit / 4);
            layers.resize(std::size_t(threads - 1));
            for (layer &l : layers) {
                l.colours.assign(words, 0);
                l.stamps.assign(words, 0);
                l.depths.assign(words, empty_depth);
            }
        }
    }
}

int render_threads() {
    return pool ? pool->bands() : 1;
}

// ---- drawing ----

void draw_records(const render_device &device, const float *records, int count) {
    if (count <= 0) {
        return;
    }
    const frame &f = device.target;
    const draw_mode &mode = device.mode;
    const band_target whole{f.pixels,
                            f.pitch,
                            1,
                            int(pixel_memory_limit),
                            0,
                            f.height,
                            f.width,
                            f.depth != nullptr ? f.depth->depth.data() : nullptr,
                            reinterpret_cast<std::uint32_t *>(f.pixels),
                            std::clamp(mode.point_size, 1, max_point_size),
                            &touched[0].words};
    const projection_setup setup = setup_for(device.eye, f);
    const bool plain = !mode.depth && whole.point_size == 1;
    // Bands must hold whole pixels: with an odd pitch a store could straddle two of them.
    if (plain && f.pitch % 4 != 0) {
        active.draw(setup, records, count, whole);
        return;
    }
    if (plain && (!pool || count < parallel_threshold)) {
        draw_alone(setup, records, count, whole);
        return;
    }
    if (f.pitch % 4 != 0 || (mode.depth && f.depth == nullptr)) {
        active.draw(setup, records, count, whole); // no depth plane can index such pixel memory
        return;
    }
    const int threads = render_threads();
    if (whole.point_size == 1 && count >= layered_threshold && threads > 1 &&
        threads <= max_layered_threads) {
        // Stamps start over after 2^32 draws; a layer word left from 2^32 draws ago would pass
        // for new, so the layers are wiped then.
        if (++draw_stamp == 0) {
            for (layer &l : layers) {
                std::fill(l.stamps.begin(), l.stamps.end(), 0);
            }
            draw_stamp = 1;
        }
        layered_job job{setup, records, count, threads, whole, draw_stamp};
        if (!mode.depth) {
            job.whole.depth = nullptr;
        }
        pool->run(run_layers, &job);
        return;
    }
    draw_job job;
    job.setup = setup;
    job.records = records;
    job.count = count;
    job.threads = render_threads();
    job.depth = mode.depth;
    job.project = active.project;
    job.store = whole.point_size > 1 ? square_store(mode.depth, whole.point_size)
                : mode.depth         ? active.store_depth
                                     : active.store;
    job.target = whole;
    run_on_bands(run_chunks, &job);
}

void finish_frame(const render_device &device) {
    if (!device.mode.depth || device.target.depth == nullptr) {
        return;
    }
    frame_job job{&device, render_threads()};
    if (device.mode.edl) {
        edl_prepare(device.target, device.mode);
        run_on_bands(edl_measure_band, &job); // every band's depths, before any band's shading
        run_on_bands(edl_shade_band, &job);
    } else {
        run_on_bands(empty_band, &job);
    }
    std::fill(std::begin(touched), std::end(touched), touched_range{});
}

void clear_pixels(const frame &f) {
    const render_device device{f, {}, {}};
    frame_job job{&device, render_threads()};
    run_on_bands(clear_band, &job);
}
