// Inside the renderer: the kernels it chose, its threads and the scratch memory its draws use.
// Only the renderer's own files see this.
#pragma once

#include "render/edl.hpp"
#include "render/kernels.hpp"
#include "render/renderer.hpp"
#include "render/sharing/work_sharing.hpp"
#include "render/square_spread.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct kernel_set {
    draw_fn draw;
    project_fn project;
    store_fn store;
    store_fn store_depth;
    draw_layer_fn draw_layer;
    merge_fn merge;
    bin_fn bin;
    spread_row_fn spread_row;
    spread_columns_fn spread_columns;
    bool bins_in_vectors; // sorting by band costs little next to storing
};

kernel_set kernels_for(simd_level level);

inline constexpr int chunk_points = 16384;
inline constexpr int ring_slots = 4;
inline constexpr int max_bands = 256;
inline constexpr int max_layered_threads = 4;
static_assert(max_layered_threads <= max_layers, "a layer for each thread that draws in layers");

// Records are projected in pieces taken in turn by whichever thread is free, so that a thread
// whose band is crowded in some chunks is helped with the projection while it stores them.
inline constexpr int piece_points = record_pieces::piece_points;
inline constexpr int pieces_per_chunk = chunk_points / piece_points;
static_assert(pieces_per_chunk * piece_points == chunk_points, "chunks of whole pieces");
// Each piece's points are sorted by band when there are at most this many bands.
inline constexpr int max_binned_bands = 8;
static_assert(max_binned_bands <= max_bands);
// Room after each piece for a whole vector written past its last point.
inline constexpr int piece_stride = piece_points + 16;

// Projected points of one piece, before they are sorted by band.
struct piece_buffer {
    alignas(64) std::int32_t offsets[piece_stride];
    alignas(64) std::uint32_t colours[piece_stride];
    alignas(64) std::uint32_t depths[piece_stride];
    alignas(64) std::uint32_t numbers[piece_stride];

    projected_points points(bool depth, bool numbered = false) {
        return {offsets, colours, depth ? depths : nullptr, numbered ? numbers : nullptr};
    }
};

// One slot of the ring of projected chunks, piece by piece.
struct ring_slot {
    alignas(64) std::int32_t offsets[pieces_per_chunk * piece_stride];
    alignas(64) std::uint32_t colours[pieces_per_chunk * piece_stride];
    alignas(64) std::uint32_t depths[pieces_per_chunk * piece_stride];
    alignas(64) std::uint32_t numbers[pieces_per_chunk * piece_stride];
    // Where each band's points of each piece start, and where the last band's end.
    std::int32_t starts[pieces_per_chunk][max_binned_bands + 1];

    projected_points piece(int p, bool depth, bool numbered = false) {
        const int at = p * piece_stride;
        return {offsets + at, colours + at, depth ? depths + at : nullptr,
                numbered ? numbers + at : nullptr};
    }
};

// What each band has touched of the depth plane since it was last emptied.
struct alignas(64) touched_range {
    band_target::touched_words words{std::numeric_limits<std::int32_t>::max(), -1};
};

// A thread's own layer over the frame when threads draw runs of records apart: marks (colours
// with their stamps), and a depth plane with its colours and the records that won them.
struct layer {
    std::vector<std::uint64_t> marks;
    std::vector<std::uint32_t> colours, depths, winners;
    band_target::touched_words touched = touched_range{}.words;
};

// Squares with depth drawn by spreading: the points a pixel each (a depth plane of their own,
// left empty after each draw), their keys spread along the rows, and the frame's touched words
// kept aside while the points go here.
struct spread_planes {
    std::vector<std::uint32_t> depths, colours;
    std::vector<depth_key_t> keys;
    std::vector<key_span> spans; // a row's keys
    touched_range touched[max_bands];

    void fit(std::size_t words, int rows) {
        spans.resize(std::size_t(rows));
        if (depths.size() != words) {
            depths.assign(words, empty_depth);
            colours.assign(words, 0);
            keys.assign(words, no_key);
        }
    }
};

struct renderer::state {
    simd_level level = simd_level::scalar;
    kernel_set active = kernels_for(simd_level::scalar);
    draw_strategy strategy;
    work_sharing sharing;

    std::unique_ptr<ring_slot[]> ring = std::make_unique<ring_slot[]>(ring_slots);
    std::vector<piece_buffer> sorting; // one a thread: a piece before it is sorted by band
    touched_range touched[max_bands];

    std::vector<layer> layers;    // one a thread, from 2 to 4 threads, sized at first use
    std::size_t layer_words = 0;  // words each layer holds
    std::uint32_t last_stamp = 0; // stamps given so far; a draw's runs take the next ones

    edl_scratch edl;
    spread_planes spread;

    int threads() const { return sharing.threads(); }
};
