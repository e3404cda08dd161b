// Every draw, whatever the mode, in the same two steps: project the records, then store them
// band by band. The threads share the projection of each chunk of records and then each stores
// the chunk's points that fall in its own band of rows, in record order, so every pixel and
// every depth key ends up exactly as one thread drawing record by record would leave it.
//
// Chunks are small enough for their projected points to stay in cache, and a ring of them lets
// the threads run a few chunks apart. Projection is handed out in pieces to whichever thread is
// free, so a thread that has more of a chunk to store is helped with the projection meanwhile.
// One wake of the pool per draw, at any size.
#include "renderer_state.hpp"
#include "spin_wait.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using state = renderer::state;

struct alignas(64) counter {
    std::atomic<int> value{0};
};

struct draw_job {
    state *s;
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
band_target band_of(state &s, const band_target &whole, int band, int bands) {
    band_target t = whole;
    t.touched = &s.touched[band].words;
    t.row_lo = band * whole.row_hi / bands;
    t.row_hi = (band + 1) * whole.row_hi / bands;
    t.lo = std::max(1, t.row_lo * t.pitch);
    t.hi = band + 1 == bands ? whole.hi : std::min(whole.hi, t.row_hi * t.pitch);
    return t;
}

void made_progress(draw_job &job) {
    job.progress.fetch_add(1, std::memory_order_acq_rel);
    job.progress.notify_all();
}

// Projects the next piece, if its slot of the ring is free (every thread has stored the chunk
// that was there before); false if there is none to take now.
bool project_a_piece(draw_job &job, int band) {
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
    ring_slot &r = job.s->ring[std::size_t(slot)];
    const projected_points out = r.piece(p, job.depth);
    if (job.binned) {
        const projected_points projected = job.s->sorting[std::size_t(band)].points(job.depth);
        job.project(job.setup, job.records + 4L * first, n, projected);
        job.s->active.bin(projected, n, job.bounds, job.threads, out, r.starts[p]);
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
    const band_target target = band_of(*job.s, job.target, band, job.threads);
    const int chunks = (job.count + chunk_points - 1) / chunk_points;
    for (int c = 0; c < chunks; ++c) {
        const int slot = c % ring_slots, lap = c / ring_slots;
        const int n = std::min(chunk_points, job.count - c * chunk_points);
        // Every earlier chunk in this slot was whole; this one has n points.
        const int wanted = lap * pieces_per_chunk + (n + piece_points - 1) / piece_points;
        auto &projected = job.projected[slot].value;
        while (projected.load(std::memory_order_acquire) < wanted) {
            const std::uint32_t seen = job.progress.load(std::memory_order_acquire);
            if (!project_a_piece(job, band) && projected.load(std::memory_order_acquire) < wanted) {
                spin_then_wait(job.progress, seen);
            }
        }
        ring_slot &r = job.s->ring[std::size_t(slot)];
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
// in record order; once all are done the layers are merged into the frame, the latest run
// winning each pixel, as drawing them in one pass would leave it. With depth, each thread keeps
// its own depth plane (the first the frame's own) and the nearest point of all wins.

constexpr int run_points = 1 << 16;

struct layered_job {
    state *s;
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
    state &s = *job.s;
    layer &own = s.layers[std::size_t(band)];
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
            s.active.draw_layer(job.setup, job.records + 4L * first, n,
                                {reinterpret_cast<unsigned char *>(own.colours.data()),
                                 reinterpret_cast<unsigned char *>(own.stamps.data()),
                                 job.first_stamp + std::uint32_t(run)});
            continue;
        }
        ring_slot &r = s.ring[std::size_t(band)];
        for (int at = first; at < first + n; at += chunk_points) {
            const int m = std::min(chunk_points, first + n - at);
            const projected_points points{r.offsets, r.colours, r.depths};
            s.active.project(job.setup, job.records + 4L * at, m, points);
            s.active.store_depth(points, m, t);
        }
    }
}

// This thread's share of pixel memory, with every layer merged into it.
void merge_share(const layered_job &job, int band) {
    state &s = *job.s;
    const auto words = std::size_t(job.whole.hi / 4);
    const std::size_t first = words * std::size_t(band) / std::size_t(job.threads);
    const std::size_t last = words * std::size_t(band + 1) / std::size_t(job.threads);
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
    const band_target mine = band_of(s, job.whole, band, job.threads);
    for (int l = 1; l < job.threads; ++l) {
        layer &other = s.layers[std::size_t(l)];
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

void draw_layered(state &s, const projection_setup &setup, const float *records, int count,
                  band_target whole) {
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
    layered_job job{&s, setup, records, count, s.threads(), whole, s.last_stamp + 1};
    s.last_stamp += runs;
    s.pool->run(run_layers, &job);
}

struct frame_job {
    state *s;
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
    const band_target::touched_words words = job.s->touched[band].words;
    if (words.first <= words.last) {
        std::uint32_t *depths = job.device->target.depth->depth.data();
        std::fill(depths + words.first, depths + words.last + 1, empty_depth);
    }
}

void edl_measure_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    const frame &f = job.device->target;
    edl_measure_rows(job.s->edl, f, band * f.height / job.bands, (band + 1) * f.height / job.bands);
}

void edl_shade_band(void *context, int band) {
    const auto &job = *static_cast<const frame_job *>(context);
    const render_device &d = *job.device;
    edl_shade_rows(job.s->edl, d.target, d.mode, band * d.target.height / job.bands,
                   (band + 1) * d.target.height / job.bands);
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
    if (plain && (!s.pool || count < s.strategy.parallel_from)) {
        draw_alone(s, setup, records, count, whole);
        return;
    }
    if (f.pitch % 4 != 0 || (mode.depth && f.depth == nullptr)) {
        s.active.draw(setup, records, count, whole); // no depth plane can index such pixel memory
        return;
    }
    const int threads = s.threads();
    if (whole.point_size == 1 && count >= s.strategy.layered_from && threads > 1 &&
        threads <= max_layered_threads) {
        band_target layered = whole;
        if (!mode.depth) {
            layered.depth = nullptr;
        }
        draw_layered(s, setup, records, count, layered);
        return;
    }
    draw_job job;
    job.s = &s;
    job.setup = setup;
    job.records = records;
    job.count = count;
    job.threads = threads;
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
        sort_stores && whole.point_size == 1 && job.threads > 1 && job.threads <= max_binned_bands;
    for (int b = 0; job.binned && b < job.threads; ++b) {
        job.bounds[b] = band_of(s, whole, b, job.threads).lo;
    }
    job.bounds[std::min(job.threads, max_binned_bands)] = whole.hi;
    s.run_on_bands(run_chunks, &job);
}

void renderer::finish(const render_device &device) {
    if (!device.mode.depth || device.target.depth == nullptr) {
        return;
    }
    state &s = *s_;
    frame_job job{&s, &device, s.threads()};
    if (device.mode.edl) {
        edl_prepare(s.edl, device.target);
        s.run_on_bands(edl_measure_band, &job); // every band's depths, before any band's shading
        s.run_on_bands(edl_shade_band, &job);
    } else {
        s.run_on_bands(empty_band, &job);
    }
    std::fill(std::begin(s.touched), std::end(s.touched), touched_range{});
}

void renderer::clear(const frame &f) {
    const render_device device{f, {}, {}};
    frame_job job{s_.get(), &device, s_->threads()};
    s_->run_on_bands(clear_band, &job);
}
