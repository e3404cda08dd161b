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
#include "render/renderer_state.hpp"
#include "render/sharing/block_cursors.hpp"
#include "render/sharing/work_sharing.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

using state = renderer::state;

// ---- projecting and storing in bands ----

struct alignas(64) band_cursor {
    std::atomic<int> next_chunk{0}; // the first chunk this band has not stored
    std::atomic<bool> busy{false};  // a thread is storing into the band
};

// The records of a draw as they lie: pieces of `piece_points`, one run each.
struct contiguous_records {
    const float *records;
    int count;
};

int contiguous_runs(const void *context, std::uint64_t piece, record_run *runs) {
    const auto &c = *static_cast<const contiguous_records *>(context);
    const int first = int(piece) * piece_points;
    runs[0] = {c.records + 4L * first, std::min(piece_points, c.count - first),
               std::uint32_t(first), nullptr};
    return 1;
}

struct draw_job : job {
    void run(worker &w) override;

    state *s;
    projection_setup setup;
    record_pieces source;
    int chunks, pieces;
    int bands;
    bool depth;
    project_fn project;
    store_fn store;
    bool binned;                               // pieces sorted by band
    std::int32_t bounds[max_binned_bands + 1]; // the bands' byte offsets
    band_target target;                        // rows and bytes filled in per band
    bool numbered;                             // winners kept: records carry their numbers
    // Progress, all monotonic over the draw: the next piece to project, pieces projected into
    // each slot, band stores of each slot's chunks, and bands that have stored every chunk.
    counter next_piece, projected[ring_slots], stored[ring_slots], bands_done;
    band_cursor band[max_bands];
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

// Projects piece `piece` of `source`, its runs back to back into `out`, with each record's number
// in the scene where `out` has room for numbers; returns how many points it holds.
int project_piece(const record_pieces &source, std::uint64_t piece, project_fn project,
                  const projection_setup &setup, const projected_points &out) {
    record_run runs[record_pieces::most_runs];
    const int run_count = source.runs_of(source.context, piece, runs);
    int n = 0;
    for (int k = 0; k < run_count; ++k) {
        const record_run &run = runs[k];
        const projected_points at = out.from(n);
        project(setup, run.records, run.count, at);
        for (int i = 0; at.numbers != nullptr && i < run.count; ++i) {
            at.numbers[i] =
                run.numbers != nullptr ? run.numbers[i] : run.first_number + std::uint32_t(i);
        }
        n += run.count;
    }
    return n;
}

// Projects the next piece, if its slot of the ring is free (every band has stored the chunk
// that was there before); false if there is none to take now.
bool project_a_piece(draw_job &job, worker &w) {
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
    w.task(job.projected[slot], [&] {
        const int p = piece % pieces_per_chunk;
        ring_slot &r = job.s->ring[std::size_t(slot)];
        const projected_points out = r.piece(p, job.depth, job.numbered);
        const projected_points projected =
            job.binned ? job.s->sorting[std::size_t(w.index())].points(job.depth, job.numbered)
                       : out;
        const int n =
            project_piece(job.source, std::uint64_t(piece), job.project, job.setup, projected);
        if (job.binned) {
            job.s->active.bin(projected, n, job.bounds, job.bands, out, r.starts[p]);
        } else {
            std::fill_n(r.starts[p], max_binned_bands + 1, 0);
            r.starts[p][1] = n; // every band reads the whole piece
        }
    });
    return true;
}

// The pieces of chunk c: whole chunks but for the last.
int pieces_in(const draw_job &job, int c) {
    return std::min(pieces_per_chunk, job.pieces - c * pieces_per_chunk);
}

// Whether every piece of chunk c is projected.
bool chunk_projected(const draw_job &job, int c) {
    const int slot = c % ring_slots, lap = c / ring_slots;
    // Every earlier chunk in this slot was whole.
    const int wanted = lap * pieces_per_chunk + pieces_in(job, c);
    return job.projected[slot].value.load(std::memory_order_acquire) >= wanted;
}

// Stores into band b the chunks that are projected and that it has not stored yet, unless
// another thread is storing into it; whether it stored any. A paced thread stores one chunk at
// a time, so as to know between them whether a tick is near.
bool store_a_band(draw_job &job, worker &w, int b) {
    const bool one_chunk = w.small_tasks();
    band_cursor &cursor = job.band[b];
    int c = cursor.next_chunk.load(std::memory_order_acquire);
    if (c >= job.chunks || !chunk_projected(job, c) ||
        cursor.busy.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    const band_target target = band_of(*job.s, job.target, b, job.bands);
    const int first = c = cursor.next_chunk.load(std::memory_order_relaxed);
    for (; c < job.chunks && chunk_projected(job, c) && !(one_chunk && c > first); ++c) {
        const int slot = c % ring_slots;
        w.task(job.stored[slot], [&] {
            ring_slot &r = job.s->ring[std::size_t(slot)];
            for (int p = 0; p < pieces_in(job, c); ++p) {
                const std::int32_t *starts = r.starts[p];
                const int from = job.binned ? starts[b] : 0,
                          to = job.binned ? starts[b + 1] : starts[1];
                const projected_points piece = r.piece(p, job.depth, job.numbered);
                job.store(piece.from(from), to - from, target);
            }
            cursor.next_chunk.store(c + 1, std::memory_order_release);
        });
    }
    // Whoever stores a band's last chunk counts the band done, once.
    if (c == job.chunks && c > first) {
        w.finished(job.bands_done);
    }
    cursor.busy.store(false, std::memory_order_release);
    return c > first;
}

void draw_job::run(worker &w) {
    for (;;) {
        if (w.must_leave()) {
            return;
        }
        const std::uint32_t seen = w.seen();
        // Its own band first, then projection, and another band's chunks only when there is
        // nothing else: on a quiet machine each band's rows then stay in one core's cache
        // (rows stored by turns from two cores cost half as much again), and a band whose
        // thread falls behind, or never came, is still taken over once the ring is full.
        const int own = w.index() % bands;
        bool worked = store_a_band(*this, w, own);
        if (bands_done.value.load(std::memory_order_acquire) == bands) {
            return;
        }
        worked |= project_a_piece(*this, w);
        for (int k = 1; !worked && k < bands; ++k) {
            worked |= store_a_band(*this, w, (own + k) % bands);
        }
        if (!worked) {
            w.wait(seen);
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

struct layered_job : job {
    void run(worker &w) override;

    state *s;
    projection_setup setup;
    const float *records;
    const record_pieces *pieces = nullptr; // or, with depth, these pieces as the runs
    int count, runs, threads;
    band_target whole;
    std::uint32_t first_stamp;
    std::size_t words, blocks;
    counter next_run, runs_done, blocks_done;
    block_cursors next_block;
};

// One piece, nearest point kept, into a thread's own depth plane; with the records' numbers
// where the draw keeps each pixel's winner.
void draw_piece(const layered_job &job, int piece, const band_target &t, ring_slot &r) {
    const projected_points points = r.piece(0, true, t.winners != nullptr);
    const int n =
        project_piece(*job.pieces, std::uint64_t(piece), job.s->active.project, job.setup, points);
    job.s->active.store_depth(points, n, t);
}

// Draws runs until there are none left, or until this thread leaves for a tick; false then.
bool draw_runs(layered_job &job, worker &w) {
    state &s = *job.s;
    layer &own = s.layers[std::size_t(w.index())];
    ring_slot &r = s.ring[std::size_t(w.index())];
    band_target t = job.whole;
    if (!w.caller() && t.depth != nullptr) {
        t.depth = own.depths.data();
        t.nearest = own.colours.data();
        t.winners = t.winners != nullptr ? own.winners.data() : nullptr;
        t.touched = &own.touched;
    }
    for (;;) {
        if (w.must_leave()) {
            return false;
        }
        const int run = job.next_run.value.fetch_add(1);
        if (run >= job.runs) {
            return true;
        }
        w.task(job.runs_done, [&] {
            if (job.pieces != nullptr) {
                draw_piece(job, run, t, r);
                return;
            }
            const int first = run * run_points, n = std::min(run_points, job.count - first);
            if (t.depth == nullptr) {
                s.active.draw_layer(job.setup, job.records + 4L * first, n,
                                    {reinterpret_cast<unsigned char *>(own.marks.data()),
                                     job.first_stamp + std::uint32_t(run)});
                return;
            }
            for (int at = first; at < first + n; at += chunk_points) {
                const int m = std::min(chunk_points, first + n - at);
                const projected_points points{r.offsets, r.colours, r.depths};
                s.active.project(job.setup, job.records + 4L * at, m, points);
                s.active.store_depth(points, m, t);
            }
        });
    }
}

// Words [first, last) of pixel memory with every layer merged into them.
void merge_block(const layered_job &job, std::size_t first, std::size_t last) {
    state &s = *job.s;
    if (job.whole.depth == nullptr) {
        const std::uint64_t *marks[max_layers];
        for (int l = 0; l < job.threads; ++l) {
            marks[l] = s.layers[std::size_t(l)].marks.data() + first;
        }
        s.active.merge(marks, job.threads, job.first_stamp - 1,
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
                keep_nearest(frame, w, other.depths[w], other.colours[w],
                             frame.winners != nullptr ? &other.winners[w] : nullptr);
                other.depths[w] = empty_depth;
            }
        }
    }
}

void layered_job::run(worker &w) {
    if (!draw_runs(*this, w)) {
        return;
    }
    w.wait_until([&] { return runs_done.value.load(std::memory_order_acquire) == runs; });
    // A worker may leave for a tick; the caller never does, and waits for every block.
    do_blocks(next_block, blocks_done, w, [&](int b) {
        const auto first = std::size_t(b) * merge_block_words;
        merge_block(*this, first, std::min(words, first + merge_block_words));
    });
    if (w.caller()) {
        w.wait_until([&] {
            return std::size_t(blocks_done.value.load(std::memory_order_acquire)) == blocks;
        });
    }
}

// Layers as large as the frame's pixel memory, each thread's; made afresh when the frame grows
// or shrinks, not on every draw. Each holds only what the draws so far have used: marks in the
// default mode, a depth plane with its colours (and winners, when kept) with depth, where the
// caller's is the frame's own. At 7680x4320 a layer's marks alone take 265 MB.
void fit_layers(state &s, std::size_t words, const draw_mode &mode, bool winners) {
    if (s.layer_words != words || s.layers.size() != std::size_t(s.threads())) {
        s.layers.assign(std::size_t(s.threads()), layer{});
        s.layer_words = words;
        s.last_stamp = 0;
    }
    for (std::size_t l = 0; l < s.layers.size(); ++l) {
        layer &own = s.layers[l];
        if (!mode.depth && own.marks.empty()) {
            own.marks.assign(words, 0);
        }
        if (mode.depth && l > 0 && own.depths.empty()) {
            own.colours.assign(words, 0);
            own.depths.assign(words, empty_depth);
        }
        if (mode.depth && l > 0 && winners) {
            own.winners.resize(words);
        }
    }
}

// ---- per-pixel work: clearing, emptying the depth plane, eye-dome lighting ----
//
// Blocks of rows handed out in turn, in up to two steps, the second only once every block of
// the first is done (shading looks at the neighbouring rows' depths).

constexpr int block_rows = 32;

struct rows_job : job {
    // Over the rows of `device`'s frame, in blocks of `block_rows`.
    rows_job(state &state_of, const render_device &over)
        : s(&state_of), device(&over),
          blocks(std::max(1, (over.target.height + block_rows - 1) / block_rows)) {}
    void run(worker &w) override;

    state *s;
    const render_device *device;
    void (*first)(rows_job &, int row_lo, int row_hi) = nullptr;
    void (*second)(rows_job &, int row_lo, int row_hi) = nullptr; // or null
    int blocks;
    std::uint32_t *depths; // emptying: the plane, and the words to empty
    std::int32_t empty_first, empty_last;
    const frame *to = nullptr; // presenting: where the picture goes
    int point_size = 1;        // spreading squares: their size, and the rows their points touched
    struct rows {
        int first, last;
    } spread_rows{0, -1};
    rows lit_rows{0, -1}; // shading: the rows the draws have touched since the plane was emptied
    block_cursors next[2];
    counter done[2];
};

// Does blocks of one step; false if this thread left for a tick.
bool run_step(rows_job &job, int step, worker &w) {
    const auto work = step == 0 ? job.first : job.second;
    const int height = job.device->target.height;
    if (!do_blocks(job.next[step], job.done[step], w, [&](int b) {
            const auto [row_lo, row_hi] = job.next[step].part(b, height);
            work(job, row_lo, row_hi);
        })) {
        return false;
    }
    // The caller returns only when every block is done; a second step needs all of the first.
    if (w.caller() || (step == 0 && job.second != nullptr)) {
        w.wait_until(
            [&] { return job.done[step].value.load(std::memory_order_acquire) == job.blocks; });
    }
    return true;
}

void rows_job::run(worker &w) {
    if (run_step(*this, 0, w) && second != nullptr) {
        run_step(*this, 1, w);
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
    edl_measure_rows(job.s->edl, job.device->target, r0, r1, job.lit_rows.first, job.lit_rows.last);
}

void edl_shade(rows_job &job, int r0, int r1) {
    const frame &f = job.device->target;
    edl_shade_rows(job.s->edl, f, job.to != nullptr ? *job.to : f, job.device->mode, r0, r1,
                   job.to == nullptr);
}

// A picture's rows as they are into another frame.
void copy_rows(rows_job &job, int r0, int r1) {
    const frame &from = job.device->target, &to = *job.to;
    for (int row = r0; row < r1; ++row) {
        std::memcpy(to.pixels + std::size_t(row) * std::size_t(to.pitch),
                    from.pixels + std::size_t(row) * std::size_t(from.pitch),
                    std::size_t(from.width) * 4);
    }
}

// The words of the depth plane every band has touched since it was last emptied: outside them
// it is empty.
band_target::touched_words touched_words(const state &s) {
    band_target::touched_words all = touched_range{}.words;
    for (const touched_range &t : s.touched) {
        all.first = std::min(all.first, t.words.first);
        all.last = std::max(all.last, t.words.last);
    }
    return all;
}

// Shading: the rows that may hold a point.
void light_touched_rows(const state &s, const frame &f, rows_job &job) {
    const band_target::touched_words touched = touched_words(s);
    const int words = std::max(1, f.words_per_row());
    job.lit_rows = touched.first <= touched.last
                       ? rows_job::rows{touched.first / words, touched.last / words}
                       : rows_job::rows{0, -1};
}

// Per-pixel work over the frame's rows, on the threads or on this one alone.
void run_rows_job(state &s, int work, rows_job &job) {
    const sharing how = s.sharing.choose(work, true);
    for (block_cursors &c : job.next) {
        c.share(job.blocks, how.shared ? s.threads() : 1);
    }
    s.sharing.run(work, how, job);
}

// Where and how a draw goes: the view against the frame, the whole frame as a band, the mode,
// its class of work and whether it is shared.
struct draw_plan {
    projection_setup setup;
    band_target whole;
    draw_mode mode;
    int work;
    sharing how;
};

// The whole frame as the band the kernels write into.
band_target whole_frame(state &s, const projection_setup &setup, const frame &f,
                        const draw_mode &mode) {
    return {f.pixels,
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
}

// Projects the pieces and stores them band by band, on the threads or on this one alone.
void draw_in_chunks(state &s, const draw_plan &plan, const record_pieces &source,
                    std::int64_t points, std::uint32_t *winners) {
    draw_job job;
    job.s = &s;
    job.setup = plan.setup;
    job.source = source;
    job.pieces = int(source.pieces);
    job.chunks = (job.pieces + pieces_per_chunk - 1) / pieces_per_chunk;
    job.bands = plan.how.shared ? s.threads() : 1;
    job.depth = plan.mode.depth;
    job.numbered = winners != nullptr;
    job.project = s.active.project;
    job.store = plan.whole.point_size > 1 ? square_store(plan.mode.depth, plan.whole.point_size)
                : plan.mode.depth         ? s.active.store_depth
                                          : s.active.store;
    job.target = plan.whole;
    job.target.winners = winners;
    // Sorting by band pays in depth mode, whose store gathers from the plane: a vector of only
    // this band's points gathers once where it would have twice. Storing without depth only
    // scatters, so there the sort pays only on large draws, where every band reading every
    // projected point is what limits the threads, and only with a vector sort (compress): one
    // a point at a time costs more than it saves. Squares reach across bands, so each band
    // looks at every point.
    const bool sort_stores =
        plan.mode.depth || (s.active.bins_in_vectors && points >= s.strategy.binned_from);
    job.binned =
        sort_stores && plan.whole.point_size == 1 && job.bands > 1 && job.bands <= max_binned_bands;
    for (int b = 0; job.binned && b < job.bands; ++b) {
        job.bounds[b] = band_of(s, plan.whole, b, job.bands).lo;
    }
    job.bounds[std::min(job.bands, max_binned_bands)] = plan.whole.hi;
    s.sharing.run(plan.work, plan.how, job);
}

// Runs of records drawn by each thread into a layer of its own, then merged into the frame.
// The job says which runs; this fills in the rest.
void draw_in_layers(state &s, layered_job &job, const draw_plan &plan) {
    const int threads = s.threads();
    fit_layers(s, std::size_t(plan.whole.hi / 4), plan.mode, plan.whole.winners != nullptr);
    const auto runs = std::uint32_t(job.runs);
    // Stamps start over before they would wrap: a stamp left in a layer from 2^32 runs ago
    // would pass for new, so the layers are wiped then.
    if (s.last_stamp > std::numeric_limits<std::uint32_t>::max() - runs) {
        for (layer &l : s.layers) {
            std::fill(l.marks.begin(), l.marks.end(), 0);
        }
        s.last_stamp = 0;
    }
    for (layer &l : s.layers) {
        l.touched = touched_range{}.words;
    }
    job.s = &s;
    job.setup = plan.setup;
    job.threads = threads;
    job.whole = plan.whole;
    if (!plan.mode.depth) {
        job.whole.depth = nullptr;
    }
    job.first_stamp = s.last_stamp + 1;
    job.words = std::size_t(plan.whole.hi / 4);
    job.blocks = (job.words + merge_block_words - 1) / merge_block_words;
    job.next_block.share(int(job.blocks), threads);
    s.last_stamp += runs;
    s.sharing.run(plan.work, plan.how, job);
    for (int l = 1; plan.mode.depth && l < threads; ++l) {
        const band_target::touched_words merged = s.layers[std::size_t(l)].touched;
        if (merged.first <= merged.last) {
            touch(plan.whole, merged.first, merged.last); // the frame's plane took these
        }
    }
}

// Records as they lie, into `whole` (the frame, or the planes squares spread from): on one
// thread or shared, in chunks or in layers, whichever suits the draw.
void draw_records(state &s, const projection_setup &setup, const band_target &whole,
                  const draw_mode &mode, const float *records, int count) {
    const bool plain = !mode.depth && whole.point_size == 1;
    const work_kind kind =
        !plain ? (mode.depth ? work_kind::depth : work_kind::squares) : work_kind::plain;
    const int work = work_class(kind, std::size_t(count));
    const int threads = s.threads();
    const bool layered = whole.point_size == 1 && count >= s.strategy.layered_from && threads > 1 &&
                         threads <= max_layered_threads;
    const bool shareable = !plain || count >= s.strategy.parallel_from;
    const sharing how = s.sharing.choose(work, shareable);
    if (plain && !how.shared) {
        s.sharing.run_alone(work, how, [&] { draw_alone(s, setup, records, count, whole); });
        return;
    }
    if (layered && how.shared) {
        layered_job job;
        job.records = records;
        job.count = count;
        job.runs = (count + run_points - 1) / run_points;
        draw_in_layers(s, job, {setup, whole, mode, work, how});
        return;
    }
    const contiguous_records contiguous{records, count};
    draw_in_chunks(
        s, {setup, whole, mode, work, how},
        {std::uint64_t((count + piece_points - 1) / piece_points), contiguous_runs, &contiguous},
        count, nullptr);
}

// Whether squares with depth are drawn by spreading: when they would cover enough of the frame
// that its pixels cost less than the squares.
bool spreads(const state &s, const frame &f, const draw_mode &mode, int size, int count) {
    return mode.depth && size > 1 &&
           double(count) * size * size >= s.strategy.spread_cover * double(f.words());
}

void spread_along_rows(rows_job &job, int r0, int r1) {
    spread_planes &sp = job.s->spread;
    const frame &f = job.device->target;
    const std::size_t words = std::size_t(f.words_per_row());
    thread_local std::vector<depth_key_t> line;
    line.resize(std::size_t(f.width + max_point_size));
    for (int row = std::max(r0, job.spread_rows.first);
         row < std::min(r1, job.spread_rows.last + 1); ++row) {
        const std::size_t at = std::size_t(row) * words;
        sp.spans[std::size_t(row)] =
            job.s->active.spread_row(sp.depths.data() + at, sp.colours.data() + at, f.width,
                                     job.point_size, sp.keys.data() + at, line.data());
    }
}

void spread_down_columns(rows_job &job, int r0, int r1) {
    const spread_planes &sp = job.s->spread;
    const frame &f = job.device->target;
    const square_reach reach(job.point_size);
    const key_rows in{sp.keys.data(), sp.spans.data(), std::size_t(f.words_per_row()),
                      job.spread_rows.first, job.spread_rows.last};
    const int row_lo = std::max(r0, in.first - reach.before),
              row_hi = std::min(r1, in.last + reach.after + 1);
    if (row_lo >= row_hi) {
        return;
    }
    thread_local std::vector<depth_key_t> strip;
    strip.resize(std::size_t(row_hi - row_lo + job.point_size - 1) * strip_keys);
    job.s->active.spread_columns(in, row_lo, row_hi, f.width, job.point_size, f.depth->depth.data(),
                                 reinterpret_cast<std::uint32_t *>(f.pixels), strip.data());
}

// Squares with depth drawn as their points a pixel each, into planes of their own, then spread
// over their squares into the frame: the rows the points touched along, then down the columns
// into the rows their squares reach, where nearer than what the frame holds.
void draw_by_spreading(state &s, const render_device &device, const projection_setup &setup,
                       const band_target &whole, const float *records, int count) {
    const frame &f = device.target;
    spread_planes &sp = s.spread;
    sp.fit(f.words(), f.height);
    band_target points = whole;
    points.pixels = reinterpret_cast<unsigned char *>(sp.colours.data());
    points.nearest = sp.colours.data();
    points.depth = sp.depths.data();
    points.point_size = 1;
    draw_mode one = device.mode;
    one.point_size = 1;
    // The frame's touched words wait aside while the points' own are counted.
    std::swap(s.touched, sp.touched);
    std::fill(std::begin(s.touched), std::end(s.touched), touched_range{});
    draw_records(s, setup, points, one, records, count);
    const band_target::touched_words drawn = touched_words(s);
    std::swap(s.touched, sp.touched);
    if (drawn.first > drawn.last) {
        return;
    }
    const int words = f.words_per_row();
    rows_job job(s, device);
    job.first = spread_along_rows;
    job.second = spread_down_columns;
    job.point_size = whole.point_size;
    job.spread_rows = {drawn.first / words, drawn.last / words};
    const square_reach reach(whole.point_size);
    const int out_first = std::max(0, job.spread_rows.first - reach.before),
              out_last = std::min(f.height - 1, job.spread_rows.last + reach.after);
    run_rows_job(
        s,
        work_class(work_kind::squares, std::size_t(out_last - out_first + 1) * std::size_t(words)),
        job);
    touch(whole, out_first * words, (out_last + 1) * words - 1);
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
    const band_target whole = whole_frame(s, setup, f, mode);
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
    if (spreads(s, f, mode, whole.point_size, count)) {
        draw_by_spreading(s, device, setup, whole, records, count);
        return;
    }
    draw_records(s, setup, whole, mode, records, count);
}

void renderer::draw_pieces(const render_device &device, const record_pieces &pieces,
                           std::uint32_t *winners) {
    state &s = *s_;
    const frame &f = device.target;
    if (pieces.pieces == 0 || !device.mode.depth || f.depth == nullptr || f.pitch % 4 != 0) {
        return;
    }
    const projection_setup setup = setup_for(device.eye, f);
    const band_target whole = whole_frame(s, setup, f, device.mode);
    // Counted in points, the pieces being nearly full.
    const std::uint64_t points = pieces.pieces * piece_points;
    const int work = work_class(work_kind::depth, points);
    const draw_plan plan{setup, whole, device.mode, work, s.sharing.choose(work, true)};
    // Large draws go in layers, as a large draw of records as they lie does: with depth the
    // order does not matter, and no band waits for another's chunks. Each layer keeps its own
    // winners, which go with the nearest point into the frame's.
    const int threads = s.threads();
    if (plan.how.shared && whole.point_size == 1 && threads > 1 && threads <= max_layered_threads &&
        points >= std::uint64_t(s.strategy.layered_pieces_from)) {
        layered_job job;
        job.records = nullptr;
        job.pieces = &pieces;
        job.count = 0;
        job.runs = int(pieces.pieces);
        draw_plan with_winners = plan;
        with_winners.whole.winners = winners;
        draw_in_layers(s, job, with_winners);
        return;
    }
    draw_in_chunks(s, plan, pieces, std::int64_t(points), winners);
}

void renderer::finish(const render_device &device) {
    if (!device.mode.depth || device.target.depth == nullptr) {
        return;
    }
    state &s = *s_;
    const frame &f = device.target;
    rows_job job(s, device);
    if (device.mode.edl) {
        edl_prepare(s.edl, f);
        light_touched_rows(s, f, job);
        job.first = edl_measure;
        job.second = edl_shade;
        run_rows_job(s, work_class(work_kind::lighting, f.words()), job);
    } else {
        job.first = empty_rows;
        job.depths = f.depth->depth.data();
        const band_target::touched_words touched = touched_words(s);
        job.empty_first = touched.first;
        job.empty_last = touched.last;
        if (job.empty_first <= job.empty_last) {
            run_rows_job(
                s,
                work_class(work_kind::emptying, std::size_t(job.empty_last - job.empty_first + 1)),
                job);
        }
    }
    std::fill(std::begin(s.touched), std::end(s.touched), touched_range{});
}

void renderer::present(const render_device &picture, const frame &to) {
    state &s = *s_;
    const frame &f = picture.target;
    rows_job job(s, picture);
    job.to = &to;
    const bool lit = picture.mode.edl && f.depth != nullptr;
    if (lit) {
        edl_prepare(s.edl, f);
        light_touched_rows(s, f, job);
    }
    job.first = lit ? edl_measure : copy_rows;
    job.second = lit ? edl_shade : nullptr;
    run_rows_job(s, work_class(lit ? work_kind::lighting : work_kind::clearing, f.words()), job);
}

void renderer::depths_written(const frame &f) {
    s_->touched[0].words = {0, std::int32_t(f.words()) - 1};
}

void renderer::clear(const frame &f) {
    state &s = *s_;
    const render_device device{f, {}, {}};
    rows_job job(s, device);
    job.first = clear_rows;
    run_rows_job(s, work_class(work_kind::clearing, f.words()), job);
}
