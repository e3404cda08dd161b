// Every draw, whatever the mode, in the same two steps: project the records, then store them
// band by band. Projection is handed out in pieces, and the storing of each band in chunks, to
// whichever thread asks next; a band is stored by one thread at a time, in record order, so
// every pixel and every depth key ends up exactly as one thread drawing record by record would
// leave it.
//
// No thread owns a share of the work: the caller can do all of it alone, and a worker that the
// system leaves without a core takes nothing it would then hold up. Chunks are small enough for
// their projected points to stay in cache, and a ring of them lets the threads run a few chunks
// apart.
#include "renderer_state.hpp"
#include "spin_wait.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>

namespace {

using state = renderer::state;
using clock_type = std::chrono::steady_clock;

std::int64_t nanoseconds_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count();
}

struct alignas(64) counter {
    std::atomic<int> value{0};
};

// What a thread with nothing to do waits on: any step forward by another thread. The caller's
// waits are what a frame loses to the other threads, so they are timed.
struct progress_signal {
    std::atomic<std::uint32_t> steps{0};
    std::atomic<std::int64_t> caller_waited_ns{0};

    void step() {
        steps.fetch_add(1, std::memory_order_acq_rel);
        steps.notify_all();
    }
    void wait(std::uint32_t seen, int thread) {
        const auto start = clock_type::now();
        spin_then_wait(steps, seen);
        if (thread == 0) {
            caller_waited_ns.fetch_add(nanoseconds_since(start), std::memory_order_relaxed);
        }
    }
    // Waits until `done` is true; the steps are read before each look, so that a step taken
    // between the look and the sleep is not missed.
    template <class Done> void wait_until(Done &&done, int thread) {
        for (std::uint32_t seen = steps.load(std::memory_order_acquire); !done();
             seen = steps.load(std::memory_order_acquire)) {
            wait(seen, thread);
        }
    }
};

// ---- projecting and storing in bands ----

struct alignas(64) band_cursor {
    std::atomic<int> next_chunk{0}; // the first chunk this band has not stored
    std::atomic<bool> busy{false};  // a thread is storing into the band
};

struct draw_job {
    state *s;
    projection_setup setup;
    const float *records;
    int count, chunks, pieces;
    int bands;
    bool depth;
    project_fn project;
    store_fn store;
    bool binned;                               // pieces sorted by band
    std::int32_t bounds[max_binned_bands + 1]; // the bands' byte offsets
    band_target target;                        // rows and bytes filled in per band
    // Progress, all monotonic over the draw: the next piece to project, pieces projected into
    // each slot, band stores of each slot's chunks, and bands that have stored every chunk.
    counter next_piece, projected[ring_slots], stored[ring_slots], bands_done;
    band_cursor band[max_bands];
    progress_signal progress;
};

// Band b of n: whole rows, so bands are whole pixels and whole squares' rows.
band_target band_of(state &s, const band_target &whole, int band, int bands) {
    band_target t = whole;
    t.touched = &s.touched[band].words;
    t.row_lo = band * whole.row_hi / bands;
    t.row_hi = (band + 1) * whole.row_hi / bands;
    t.lo = std::max(1, t.row_lo * t.pitch);
    t.hi = band + 1 == bands ? whole.hi : std::min(whole.hi, t.row_hi * t.pitch);
    return t;
}

// Projects the next piece, if its slot of the ring is free (every band has stored the chunk
// that was there before); false if there is none to take now.
bool project_a_piece(draw_job &job, int thread) {
    int piece = job.next_piece.value.load(std::memory_order_acquire);
    for (;;) {
        if (piece >= job.pieces) {
            return false;
        }
        const int chunk = piece / pieces_per_chunk, slot = chunk % ring_slots;
        if (job.stored[slot].value.load(std::memory_order_acquire) <
            job.bands * (chunk / ring_slots)) {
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
    ring_slot &r = job.s->ring[std::size_t(slot)];
    const projected_points out = r.piece(p, job.depth);
    if (job.binned) {
        const projected_points projected = job.s->sorting[std::size_t(thread)].points(job.depth);
        job.project(job.setup, job.records + 4L * first, n, projected);
        job.s->active.bin(projected, n, job.bounds, job.bands, out, r.starts[p]);
    } else {
        job.project(job.setup, job.records + 4L * first, n, out);
        std::fill_n(r.starts[p], max_binned_bands + 1, 0);
        r.starts[p][1] = n; // every band reads the whole piece
    }
    job.projected[slot].value.fetch_add(1, std::memory_order_acq_rel);
    job.progress.step();
    return true;
}

// Whether every piece of chunk c is projected.
bool chunk_projected(const draw_job &job, int c) {
    const int slot = c % ring_slots, lap = c / ring_slots;
    const int n = std::min(chunk_points, job.count - c * chunk_points);
    // Every earlier chunk in this slot was whole; this one has n points.
    const int wanted = lap * pieces_per_chunk + (n + piece_points - 1) / piece_points;
    return job.projected[slot].value.load(std::memory_order_acquire) >= wanted;
}

// Stores into band b the chunks that are projected and that it has not stored yet, unless
// another thread is storing into it; whether it stored any.
bool store_a_band(draw_job &job, int b) {
    band_cursor &cursor = job.band[b];
    int c = cursor.next_chunk.load(std::memory_order_acquire);
    if (c >= job.chunks || !chunk_projected(job, c) ||
        cursor.busy.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    const band_target target = band_of(*job.s, job.target, b, job.bands);
    const int first = c = cursor.next_chunk.load(std::memory_order_relaxed);
    for (; c < job.chunks && chunk_projected(job, c); ++c) {
        const int slot = c % ring_slots;
        const int n = std::min(chunk_points, job.count - c * chunk_points);
        ring_slot &r = job.s->ring[std::size_t(slot)];
        for (int p = 0; p * piece_points < n; ++p) {
            const std::int32_t *starts = r.starts[p];
            const int from = job.binned ? starts[b] : 0,
                      to = job.binned ? starts[b + 1] : starts[1];
            const projected_points piece = r.piece(p, job.depth);
            job.store(piece.from(from), to - from, target);
        }
        cursor.next_chunk.store(c + 1, std::memory_order_release);
        job.stored[slot].value.fetch_add(1, std::memory_order_acq_rel);
        job.progress.step();
    }
    // Whoever stores a band's last chunk counts the band done, once.
    if (c == job.chunks && c > first) {
        job.bands_done.value.fetch_add(1, std::memory_order_acq_rel);
        job.progress.step();
    }
    cursor.busy.store(false, std::memory_order_release);
    return c > first;
}

void run_chunks(void *context, int thread) {
    auto &job = *static_cast<draw_job *>(context);
    for (;;) {
        const std::uint32_t seen = job.progress.steps.load(std::memory_order_acquire);
        bool worked = false;
        // Its own band first, so that on a quiet machine each band's rows stay in one core's
        // cache; then whichever band has chunks waiting.
        for (int k = 0; k < job.bands; ++k) {
            worked |= store_a_band(job, (thread + k) % job.bands);
        }
        if (job.bands_done.value.load(std::memory_order_acquire) == job.bands) {
            return;
        }
        worked |= project_a_piece(job, thread);
        if (!worked) {
            job.progress.wait(seen, thread);
        }
    }
}

// One thread, one point a pixel. Projecting a run of records and then storing it is faster
// than doing both a point at a time: the scatter's stores no longer hold up the divisions. Past
// a few million points the records stream from memory and the single loop, with fewer passes,
// wins again.
constexpr int alone_chunk = 2048;

void draw_alone(state &s, const projection_setup &setup, const float *records, int count,
                const band_target &whole) {
    if (count >= s.strategy.streaming_from) {
        s.active.draw(setup, records, count, whole);
        return;
    }
    ring_slot &r = s.ring[0];
    const projected_points points{r.offsets, r.colours, nullptr};
    for (int first = 0; first < count; first += alone_chunk) {
        const int n = std::min(alone_chunk, count - first);
        s.active.project(setup, records + 4L * first, n, points);
        s.active.store(points, n, whole);
    }
}

// ---- drawing in layers ----
//
// Past a few million points the records stream from memory, and passing projected chunks between
// cores costs more than it shares. Then the threads take runs of records in turn and each draws
// its runs on its own: one pixel a point into a layer of its own, stamped with the run's place
// in record order; once every run is drawn the layers are merged into the frame, block by block,
// the latest run winning each pixel, as drawing them in one pass would leave it. With depth,
// each thread keeps its own depth plane (the caller's is the frame's own) and the nearest point
// of all wins. A thread that draws no run leaves its layer as it was: older stamps, an empty
// plane, which the merge passes over.

constexpr int run_points = 1 << 16;
constexpr std::size_t merge_block_words = 1 << 15;

struct layered_job {
    state *s;
    projection_setup setup;
    const float *records;
    int count, runs, threads;
    band_target whole;
    std::uint32_t first_stamp;
    std::size_t words, blocks;
    counter next_run, runs_done, next_block, blocks_done;
    progress_signal progress;
};

void draw_runs(layered_job &job, int thread) {
    state &s = *job.s;
    layer &own = s.layers[std::size_t(thread)];
    band_target t = job.whole;
    if (thread > 0 && t.depth != nullptr) {
        t.depth = own.depths.data();
        t.nearest = own.colours.data();
        t.touched = &own.touched;
    }
    for (int run = job.next_run.value.fetch_add(1); run < job.runs;
         run = job.next_run.value.fetch_add(1)) {
        const int first = run * run_points, n = std::min(run_points, job.count - first);
        if (t.depth == nullptr) {
            s.active.draw_layer(job.setup, job.records + 4L * first, n,
                                {reinterpret_cast<unsigned char *>(own.colours.data()),
                                 reinterpret_cast<unsigned char *>(own.stamps.data()),
                                 job.first_stamp + std::uint32_t(run)});
        } else {
            ring_slot &r = s.ring[std::size_t(thread)];
            for (int at = first; at < first + n; at += chunk_points) {
                const int m = std::min(chunk_points, first + n - at);
                const projected_points points{r.offsets, r.colours, r.depths};
                s.active.project(job.setup, job.records + 4L * at, m, points);
                s.active.store_depth(points, m, t);
            }
        }
        job.runs_done.value.fetch_add(1, std::memory_order_acq_rel);
        job.progress.step();
    }
}

// Words [first, last) of pixel memory with every layer merged into them.
void merge_block(const layered_job &job, std::size_t first, std::size_t last) {
    state &s = *job.s;
    if (job.whole.depth == nullptr) {
        const std::uint32_t *colours[max_layers], *stamps[max_layers];
        for (int l = 0; l < job.threads; ++l) {
            colours[l] = s.layers[std::size_t(l)].colours.data() + first;
            stamps[l] = s.layers[std::size_t(l)].stamps.data() + first;
        }
        s.active.merge(colours, stamps, job.threads, job.first_stamp - 1,
                       reinterpret_cast<std::uint32_t *>(job.whole.pixels) + first, last - first);
        return;
    }
    const band_target &frame = job.whole;
    for (int l = 1; l < job.threads; ++l) {
        layer &other = s.layers[std::size_t(l)];
        const std::size_t from = std::max(first, std::size_t(std::max(0, other.touched.first)));
        const std::size_t to = std::min(last, std::size_t(other.touched.last + 1));
        for (std::size_t w = from; w < to; ++w) {
            if (other.depths[w] != empty_depth) {
                keep_nearest(frame, w, other.depths[w], other.colours[w]);
                other.depths[w] = empty_depth;
            }
        }
    }
}

void run_layers(void *context, int thread) {
    auto &job = *static_cast<layered_job *>(context);
    draw_runs(job, thread);
    job.progress.wait_until(
        [&] { return job.runs_done.value.load(std::memory_order_acquire) == job.runs; }, thread);
    for (std::size_t b = std::size_t(job.next_block.value.fetch_add(1)); b < job.blocks;
         b = std::size_t(job.next_block.value.fetch_add(1))) {
        merge_block(job, b * merge_block_words, std::min(job.words, (b + 1) * merge_block_words));
        job.blocks_done.value.fetch_add(1, std::memory_order_acq_rel);
        job.progress.step();
    }
    if (thread == 0) {
        job.progress.wait_until(
            [&] {
                return std::size_t(job.blocks_done.value.load(std::memory_order_acquire)) ==
                       job.blocks;
            },
            thread);
    }
}

// Layers as large as the frame's pixel memory, each thread's; made afresh when the frame grows
// or shrinks, not on every draw.
void fit_layers(state &s, std::size_t words) {
    if (s.layer_words == words && s.layers.size() == std::size_t(s.threads())) {
        return;
    }
    s.layers.assign(std::size_t(s.threads()), layer{});
    for (layer &l : s.layers) {
        l.colours.assign(words, 0);
        l.stamps.assign(words, 0);
        l.depths.assign(words, empty_depth);
    }
    s.layer_words = words;
    s.last_stamp = 0;
}

// ---- per-pixel work: clearing, emptying the depth plane, eye-dome lighting ----
//
// Blocks of rows handed out in turn, in up to two steps, the second only once every block of
// the first is done (shading looks at the neighbouring rows' depths).

constexpr int block_rows = 32;

struct rows_job {
    state *s;
    const render_device *device;
    void (*first)(rows_job &, int row_lo, int row_hi);
    void (*second)(rows_job &, int row_lo, int row_hi); // or null
    int blocks;
    std::uint32_t *depths; // emptying: the plane, and the words to empty
    std::int32_t empty_first, empty_last;
    counter next[2], done[2];
    progress_signal progress;
};

void run_step(rows_job &job, int step, int thread) {
    const auto work = step == 0 ? job.first : job.second;
    const int height = job.device->target.height;
    for (int b = job.next[step].value.fetch_add(1); b < job.blocks;
         b = job.next[step].value.fetch_add(1)) {
        work(job, b * height / job.blocks, (b + 1) * height / job.blocks);
        job.done[step].value.fetch_add(1, std::memory_order_acq_rel);
        job.progress.step();
    }
    // The caller returns only when every block is done; a second step needs all of the first.
    if (thread == 0 || (step == 0 && job.second != nullptr)) {
        job.progress.wait_until(
            [&] { return job.done[step].value.load(std::memory_order_acquire) == job.blocks; },
            thread);
    }
}

void run_rows(void *context, int thread) {
    auto &job = *static_cast<rows_job *>(context);
    run_step(job, 0, thread);
    if (job.second != nullptr) {
        run_step(job, 1, thread);
    }
}

void clear_rows(rows_job &job, int r0, int r1) {
    const frame &f = job.device->target;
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

// The nearest points are in pixel memory already: the plane goes back to empty, only as much
// of the rows as the draws touched.
void empty_rows(rows_job &job, int r0, int r1) {
    const auto words = std::int32_t(job.device->target.words_per_row());
    const std::int32_t from = std::max(job.empty_first, r0 * words);
    const std::int32_t to = std::min(job.empty_last + 1, r1 * words);
    if (from < to) {
        std::fill(job.depths + from, job.depths + to, empty_depth);
    }
}

void edl_measure(rows_job &job, int r0, int r1) {
    edl_measure_rows(job.s->edl, job.device->target, r0, r1);
}

void edl_shade(rows_job &job, int r0, int r1) {
    edl_shade_rows(job.s->edl, job.device->target, job.device->mode, r0, r1);
}

// ---- choosing the threads ----

// A class of work: what kind, and its size to within a factor of two.
int work_class(work_kind kind, std::size_t amount) {
    return int(kind) * 40 + std::min(39, int(std::bit_width(amount)));
}

} // namespace

bool thread_choice::share(int work) {
    entry &e = entries[std::size_t(work)];
    if (e.shared == 0 || e.alone == 0) {
        return e.shared == 0; // each way once, sharing first
    }
    const bool better = e.shared < e.alone;
    // The other way is tried again now and then, less often the longer it stays the worse.
    if (++e.since_other >= e.retry_after) {
        e.since_other = 0;
        e.retry_after = std::min(e.retry_after * 2, 256);
        return !better;
    }
    return better;
}

void thread_choice::record(int work, bool shared, double ns) {
    entry &e = entries[std::size_t(work)];
    double &mean = shared ? e.shared : e.alone;
    const bool was_better = e.shared != 0 && e.alone != 0 && (e.shared < e.alone) == shared;
    // A way tried again after a while has only this fresh time to go by: what it took long ago
    // says little of a machine that may have changed since.
    const bool fresh = mean == 0 || e.last_shared != shared;
    mean = fresh ? ns : mean + (ns - mean) / 4;
    e.last_shared = shared;
    if (e.shared != 0 && e.alone != 0 && was_better != ((e.shared < e.alone) == shared)) {
        e.retry_after = 4; // the choice flipped: look again soon
    }
}

namespace {

// Whether this piece of work is shared with the workers: always, unless the renderer chooses
// from what the last pieces of its class took, alone and shared.
bool choose_sharing(state &s, int work, bool shareable) {
    return shareable && s.pool && (!s.measure_threads || s.choice.share(work));
}

// Does a piece of work (`run` returns the nanoseconds the caller waited on other threads),
// timing it for the choice and counting the waits.
template <class Run> void timed(state &s, int work, bool shared, bool shareable, Run &&run) {
    const auto start = clock_type::now();
    const std::int64_t waited = run();
    if (s.measure_threads && shareable && s.pool) {
        s.choice.record(work, shared, double(nanoseconds_since(start)));
    }
    s.waits.jobs += 1;
    s.waits.shared_jobs += shared;
    s.waits.jobs_waited += waited > 0;
    s.waits.waited_ns += waited;
}

// Runs a job on the threads, or on this one alone.
template <class Job>
void run_job(state &s, int work, bool shared, void (*run)(void *, int), Job &job) {
    timed(s, work, shared, true, [&] {
        const std::int64_t left = shared ? s.pool->run(run, &job) : (run(&job, 0), 0);
        return left + job.progress.caller_waited_ns.load(std::memory_order_relaxed);
    });
}

} // namespace

void renderer::draw(const render_device &device, const float *records, int count) {
    if (count <= 0) {
        return;
    }
    state &s = *s_;
    const frame &f = device.target;
    const draw_mode &mode = device.mode;
    const projection_setup setup = setup_for(device.eye, f);
    const band_target whole{f.pixels,
                            f.pitch,
                            1,
                            setup.limit,
                            0,
                            f.height,
                            f.width,
                            f.depth != nullptr ? f.depth->depth.data() : nullptr,
                            reinterpret_cast<std::uint32_t *>(f.pixels),
                            std::clamp(mode.point_size, 1, max_point_size),
                            &s.touched[0].words};
    const bool plain = !mode.depth && whole.point_size == 1;
    // Bands must hold whole pixels: with an odd pitch a store could straddle two of them.
    if (plain && f.pitch % 4 != 0) {
        s.active.draw(setup, records, count, whole);
        return;
    }
    if (f.pitch % 4 != 0 || (mode.depth && f.depth == nullptr)) {
        s.active.draw(setup, records, count, whole); // no depth plane can index such pixel memory
        return;
    }
    const work_kind kind =
        !plain ? (mode.depth ? work_kind::depth : work_kind::squares) : work_kind::plain;
    const int work = work_class(kind, std::size_t(count));
    const int threads = s.threads();
    const bool layered = whole.point_size == 1 && count >= s.strategy.layered_from && threads > 1 &&
                         threads <= max_layered_threads;
    const bool shareable = !plain || count >= s.strategy.parallel_from;
    const bool shared = choose_sharing(s, work, shareable);
    if (plain && !shared) {
        timed(s, work, false, shareable, [&] {
            draw_alone(s, setup, records, count, whole);
            return std::int64_t(0);
        });
        return;
    }
    if (layered && shared) {
        fit_layers(s, std::size_t(whole.hi / 4));
        const auto runs = std::uint32_t((count + run_points - 1) / run_points);
        // Stamps start over before they would wrap: a stamp left in a layer from 2^32 runs ago
        // would pass for new, so the layers are wiped then.
        if (s.last_stamp > std::numeric_limits<std::uint32_t>::max() - runs) {
            for (layer &l : s.layers) {
                std::fill(l.stamps.begin(), l.stamps.end(), 0);
            }
            s.last_stamp = 0;
        }
        for (layer &l : s.layers) {
            l.touched = touched_range{}.words;
        }
        layered_job job;
        job.s = &s;
        job.setup = setup;
        job.records = records;
        job.count = count;
        job.runs = int(runs);
        job.threads = threads;
        job.whole = whole;
        if (!mode.depth) {
            job.whole.depth = nullptr;
        }
        job.first_stamp = s.last_stamp + 1;
        job.words = std::size_t(whole.hi / 4);
        job.blocks = (job.words + merge_block_words - 1) / merge_block_words;
        s.last_stamp += runs;
        run_job(s, work, true, run_layers, job);
        for (int l = 1; mode.depth && l < threads; ++l) {
            const band_target::touched_words merged = s.layers[std::size_t(l)].touched;
            if (merged.first <= merged.last) {
                touch(whole, merged.first, merged.last); // the frame's plane took these
            }
        }
        return;
    }
    draw_job job;
    job.s = &s;
    job.setup = setup;
    job.records = records;
    job.count = count;
    job.chunks = (count + chunk_points - 1) / chunk_points;
    job.pieces = (count + piece_points - 1) / piece_points;
    job.bands = shared ? threads : 1;
    job.depth = mode.depth;
    job.project = s.active.project;
    job.store = whole.point_size > 1 ? square_store(mode.depth, whole.point_size)
                : mode.depth         ? s.active.store_depth
                                     : s.active.store;
    job.target = whole;
    // Sorting by band pays in depth mode, whose store gathers from the plane: a vector of only
    // this band's points gathers once where it would have twice. Storing without depth only
    // scatters, so there the sort pays only on large draws, where every band reading every
    // projected point is what limits the threads, and only with a vector sort (compress): one
    // a point at a time costs more than it saves. Squares reach across bands, so each band
    // looks at every point.
    const bool sort_stores =
        mode.depth || (s.active.bins_in_vectors && count >= s.strategy.binned_from);
    job.binned =
        sort_stores && whole.point_size == 1 && job.bands > 1 && job.bands <= max_binned_bands;
    for (int b = 0; job.binned && b < job.bands; ++b) {
        job.bounds[b] = band_of(s, whole, b, job.bands).lo;
    }
    job.bounds[std::min(job.bands, max_binned_bands)] = whole.hi;
    run_job(s, work, shared, run_chunks, job);
}

void renderer::finish(const render_device &device) {
    if (!device.mode.depth || device.target.depth == nullptr) {
        return;
    }
    state &s = *s_;
    const frame &f = device.target;
    rows_job job;
    job.s = &s;
    job.device = &device;
    job.blocks = std::max(1, (f.height + block_rows - 1) / block_rows);
    if (device.mode.edl) {
        edl_prepare(s.edl, f);
        job.first = edl_measure;
        job.second = edl_shade;
        const int work = work_class(work_kind::lighting, f.words());
        run_job(s, work, choose_sharing(s, work, true), run_rows, job);
    } else {
        job.first = empty_rows;
        job.second = nullptr;
        job.depths = f.depth->depth.data();
        job.empty_first = std::numeric_limits<std::int32_t>::max();
        job.empty_last = -1;
        for (const touched_range &t : s.touched) {
            job.empty_first = std::min(job.empty_first, t.words.first);
            job.empty_last = std::max(job.empty_last, t.words.last);
        }
        if (job.empty_first <= job.empty_last) {
            const int work =
                work_class(work_kind::emptying, std::size_t(job.empty_last - job.empty_first + 1));
            run_job(s, work, choose_sharing(s, work, true), run_rows, job);
        }
    }
    std::fill(std::begin(s.touched), std::end(s.touched), touched_range{});
}

void renderer::clear(const frame &f) {
    state &s = *s_;
    const render_device device{f, {}, {}};
    rows_job job;
    job.s = &s;
    job.device = &device;
    job.first = clear_rows;
    job.second = nullptr;
    job.blocks = std::max(1, (f.height + block_rows - 1) / block_rows);
    const int work = work_class(work_kind::clearing, f.words());
    run_job(s, work, choose_sharing(s, work, true), run_rows, job);
}
