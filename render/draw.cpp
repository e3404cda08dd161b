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

constexpr int chunk_points = 16384;
constexpr int ring_slots = 4;
constexpr int max_bands = 256;

constexpr int max_layered_threads = 4;

struct kernels {
    draw_fn draw;
    project_fn project;
    store_fn store;
    store_fn store_depth;
    draw_layer_fn draw_layer;
    merge_fn merge;
    bin_fn bin;
    bool bins_in_vectors; // sorting by band costs little next to storing
};

kernels kernels_for(simd_level level) {
#if defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return {draw_points_avx512, project_points_avx512, store_points_avx512, store_depth_avx512,
                draw_layer_avx512,  merge_layers_avx512,   bin_points_avx512,   true};
    case simd_level::avx2:
        return {draw_points_avx2, project_points_avx2, store_points_avx2, store_depth_scalar,
                draw_layer_avx2,  merge_layers_scalar, bin_points_scalar, false};
    case simd_level::scalar:
        break;
    }
#else
    (void)level;
#endif
    return {draw_points_scalar, project_points_scalar, store_points_scalar, store_depth_scalar,
            draw_layer_scalar,  merge_layers_scalar,   bin_points_scalar,   false};
}

simd_level simd_ceiling = simd_level::avx512;
draw_strategy strategy;
simd_level active_level = best_simd_level();
kernels active = kernels_for(active_level);
std::unique_ptr<band_pool> pool;

// Records are projected in pieces taken in turn by whichever thread is free, so that a thread
// whose band is crowded in some chunks is helped with the projection while it stores them.
constexpr int piece_points = 2048;
constexpr int pieces_per_chunk = chunk_points / piece_points;
// Each piece's points are sorted by band when there are at most this many bands.
constexpr int max_binned_bands = 8;
// Room after each piece for a whole vector written past its last point.
constexpr int piece_stride = piece_points + 16;

// The ring of projected chunks, piece by piece. Static: no allocation while drawing.
struct ring_slot {
    alignas(64) std::int32_t offsets[pieces_per_chunk * piece_stride];
    alignas(64) std::uint32_t colours[pieces_per_chunk * piece_stride];
    alignas(64) std::uint32_t depths[pieces_per_chunk * piece_stride];
    // Where each band's points of each piece start, and where the last band's end.
    std::int32_t starts[pieces_per_chunk][max_binned_bands + 1];

    projected_points piece(int p, bool depth) {
        const int at = p * piece_stride;
        return {offsets + at, colours + at, depth ? depths + at : nullptr};
    }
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
    bool binned;                               // pieces sorted by band
    std::int32_t bounds[max_binned_bands + 1]; // the bands' byte offsets
    band_target target;                        // rows and bytes filled in per band
    // Progress, all monotonic over the draw: the next piece to project, pieces projected into
    // each slot, threads that have stored each slot's chunk; and any of these, for waiting.
    counter next_piece, projected[ring_slots], stored[ring_slots];
    std::atomic<std::uint32_t> progress{0};
};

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
    const int p = piece % pieces_per_chunk, first = piece * piece_points;
    const int n = std::min(piece_points, job.count - first);
    ring_slot &r = ring[slot];
    const projected_points out = r.piece(p, job.depth);
    if (job.binned) {
        thread_local ring_slot scratch;
        const projected_points projected = scratch.piece(0, job.depth);
        job.project(job.setup, job.records + 4L * first, n, projected);
        active.bin(projected, n, job.bounds, job.threads, out, r.starts[p]);
    } else {
        job.project(job.setup, job.records + 4L * first, n, out);
        std::fill_n(r.starts[p], max_binned_bands + 1, 0);
        r.starts[p][1] = n; // every band reads the whole piece
    }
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
        for (int p = 0; p * piece_points < n; ++p) {
            const std::int32_t *starts = r.starts[p];
            const int from = job.binned ? starts[band] : 0,
                      to = job.binned ? starts[band + 1] : starts[1];
            const projected_points piece = r.piece(p, job.depth);
            job.store({piece.offsets + from, piece.colours + from,
                       job.depth ? piece.depths + from : nullptr},
                      to - from, target);
        }
        job.stored[slot].value.fetch_add(1, std::memory_order_acq_rel);
        made_progress(job);
    }
}

// One thread, one point a pixel. Projecting a run of records and then storing it is faster
// than doing both a point at a time: the scatter's stores no longer hold up the divisions. Past
// a few million points the records stream from memory and the single loop, with fewer passes,
// wins again.
constexpr int alone_chunk = 2048;

void draw_alone(const projection_setup &setup, const float *records, int count,
                const band_target &whole) {
    if (count >= strategy.streaming_from) {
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

// ---- drawing in layers ----
//
// Past a few million points the records stream from memory, and passing projected chunks between
// cores costs more than it shares. Then the threads take runs of records in turn and each draws
// its runs on its own: one pixel a point into a layer of its own, stamped with the run's place
// in record order; once all are done the layers are merged into the frame, the latest run
// winning each pixel, as drawing them in one pass would leave it. With depth, each thread keeps
// its own depth plane (the first the frame's own) and the nearest point of all wins.

constexpr int run_points = 1 << 16;

// A layer for each thread: colours and stamps, and a depth plane with its colours. Allocated
// with the threads, not while drawing.
struct layer {
    std::vector<std::uint32_t> colours, stamps, depths;
    band_target::touched_words touched = touched_range{}.words;
};
std::vector<layer> layers;
// Stamps given so far; a draw's runs take the next ones.
std::uint32_t last_stamp = 0;

struct layered_job {
    projection_setup setup;
    const float *records;
    int count;
    int threads;
    band_target whole;
    std::uint32_t first_stamp;
    std::atomic<int> next_run{0};
    std::atomic<int> drawn{0};
};

void draw_runs(layered_job &job, int band) {
    const int runs = (job.count + run_points - 1) / run_points;
    layer &own = layers[std::size_t(band)];
    band_target t = job.whole;
    if (band > 0 && t.depth != nullptr) {
        own.touched = touched_range{}.words; // the last draw merged it and emptied it
        t.depth = own.depths.data();
        t.nearest = own.colours.data();
        t.touched = &own.touched;
    }
    for (int run = job.next_run.fetch_add(1); run < runs; run = job.next_run.fetch_add(1)) {
        const int first = run * run_points, n = std::min(run_points, job.count - first);
        if (t.depth == nullptr) {
            active.draw_layer(job.setup, job.records + 4L * first, n,
                              {reinterpret_cast<unsigned char *>(own.colours.data()),
                               reinterpret_cast<unsigned char *>(own.stamps.data()),
                               job.first_stamp + std::uint32_t(run)});
            continue;
        }
        ring_slot &r = ring[band];
        for (int at = first; at < first + n; at += chunk_points) {
            const int m = std::min(chunk_points, first + n - at);
            const projected_points points{r.offsets, r.colours, r.depths};
            active.project(job.setup, job.records + 4L * at, m, points);
            active.store_depth(points, m, t);
        }
    }
}

// This thread's share of pixel memory, with every layer merged into it.
void merge_share(const layered_job &job, int band) {
    const auto words = std::size_t(pixel_memory_limit / 4);
    const std::size_t first = words * std::size_t(band) / std::size_t(job.threads);
    const std::size_t last = words * std::size_t(band + 1) / std::size_t(job.threads);
    if (job.whole.depth == nullptr) {
        const std::uint32_t *colours[max_layers], *stamps[max_layers];
        for (int l = 0; l < job.threads; ++l) {
            colours[l] = layers[std::size_t(l)].colours.data() + first;
            stamps[l] = layers[std::size_t(l)].stamps.data() + first;
        }
        active.merge(colours, stamps, job.threads, job.first_stamp - 1,
                     reinterpret_cast<std::uint32_t *>(job.whole.pixels) + first, last - first);
        return;
    }
    const band_target mine = band_of(job.whole, band, job.threads, job.whole.row_hi);
    for (int l = 1; l < job.threads; ++l) {
        layer &other = layers[std::size_t(l)];
        const std::size_t from = std::max(first, std::size_t(std::max(0, other.touched.first)));
        const std::size_t to = std::min(last, std::size_t(other.touched.last + 1));
        for (std::size_t w = from; w < to; ++w) {
            if (other.depths[w] != empty_depth) {
                keep_nearest(mine, w, other.depths[w], other.colours[w]);
                other.depths[w] = empty_depth;
            }
        }
        if (from < to) {
            touch(mine, std::int32_t(from), std::int32_t(to - 1));
        }
    }
}

void run_layers(void *context, int band) {
    auto &job = *static_cast<layered_job *>(context);
    draw_runs(job, band);
    job.drawn.fetch_add(1, std::memory_order_acq_rel);
    job.drawn.notify_all();
    for (int done = job.drawn.load(std::memory_order_acquire); done < job.threads;) {
        done = spin_then_wait(job.drawn, done);
    }
    merge_share(job, band);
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

void set_draw_strategy(const draw_strategy &s) {
    strategy = s;
}

void set_render_threads(int threads) {
    threads = std::clamp(threads, 1, max_bands);
    if (threads != render_threads()) {
        pool.reset();
        layers.clear();
        pool = threads > 1 ? std::make_unique<band_pool>(threads) : nullptr;
        if (threads <= max_layered_threads) {
            const auto words = std::size_t(pixel_memory_limit / 4);
            layers.resize(std::size_t(threads));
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
    if (plain && (!pool || count < strategy.parallel_from)) {
        draw_alone(setup, records, count, whole);
        return;
    }
    if (f.pitch % 4 != 0 || (mode.depth && f.depth == nullptr)) {
        active.draw(setup, records, count, whole); // no depth plane can index such pixel memory
        return;
    }
    const int threads = render_threads();
    if (whole.point_size == 1 && count >= strategy.layered_from && threads > 1 &&
        threads <= max_layered_threads) {
        const auto runs = std::uint32_t((count + run_points - 1) / run_points);
        // Stamps start over before they would wrap: a stamp left in a layer from 2^32 runs ago
        // would pass for new, so the layers are wiped then.
        if (last_stamp > std::numeric_limits<std::uint32_t>::max() - runs) {
            for (layer &l : layers) {
                std::fill(l.stamps.begin(), l.stamps.end(), 0);
            }
            last_stamp = 0;
        }
        layered_job job{setup, records, count, threads, whole, last_stamp + 1};
        last_stamp += runs;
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
    // Sorting by band pays in depth mode, whose store gathers from the plane: a vector of only
    // this band's points gathers once where it would have twice. Storing without depth only
    // scatters, so there the sort pays only on large draws, where every band reading every
    // projected point is what limits the threads, and only with a vector sort (compress): one
    // a point at a time costs more than it saves. Squares reach across bands, so each band
    // looks at every point.
    const bool sort_stores =
        mode.depth || (active.bins_in_vectors && count >= strategy.binned_from);
    job.binned =
        sort_stores && whole.point_size == 1 && job.threads > 1 && job.threads <= max_binned_bands;
    for (int b = 0; job.binned && b < job.threads; ++b) {
        job.bounds[b] = band_of(whole, b, job.threads, whole.row_hi).lo;
    }
    job.bounds[std::min(job.threads, max_binned_bands)] = int(pixel_memory_limit);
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
