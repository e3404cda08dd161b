// Eye-dome lighting: shading from the depth plane alone, so a scan without colours shows its
// shape. A lit pixel whose neighbours are nearer than it is darkened:
//
//   response = mean over 8 neighbours at the radius of max(0, log2 d - log2 d_neighbour)
//   shade    = exp(-300 * strength * response)
//
// and each colour channel becomes ceil(channel * shade): no pixel gets brighter, no lit pixel
// goes black. An empty neighbour, or one outside the window, counts as infinitely far away.
#pragma once

#include "render/draw_mode.hpp"
#include "render/frame.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The 8 neighbour offsets (column, row) for a radius: the directions of a compass rose at that
// distance, rounded to whole pixels.
std::array<std::pair<int, int>, 8> edl_neighbours(float radius);

// The log-depths of a frame, with a border of far-away pixels all round, so that neighbours need
// no bounds checks. Kept by the renderer from frame to frame.
struct edl_scratch {
    std::vector<float> log_depths;
    int stride = 0;
    // For each row, a bit for each block of 16 columns holding a point, as last measured: only
    // they are measured and shaded, and outside them the log-depths are far away. At 4K the
    // points of a cloud lie apart (the 125k cube lights 4 % of the columns between its first and
    // last in a row, half its blocks), and the rest would be measured and shaded to no effect.
    std::vector<std::uint64_t> lit;
    int lit_words = 0; // a row's
};

// Before a frame is shaded, on one thread: room for the log-depths of a frame like `f`.
void edl_prepare(edl_scratch &scratch, const frame &f);

// Step 1, for rows [row_lo, row_hi) of the frame: the log-depth of every pixel. All rows must be
// measured before any row is shaded, since shading looks at neighbouring rows. Rows outside
// [lit_first, lit_last] hold no point: they are not searched for one.
void edl_measure_rows(edl_scratch &scratch, const frame &f, int row_lo, int row_hi, int lit_first,
                      int lit_last);

// Step 2: the shaded nearest points of the rows of `in` into `out`'s pixel memory (which may be
// in's own, a frame of the same size otherwise); with `empty`, in's depths go back to empty.
void edl_shade_rows(edl_scratch &scratch, const frame &in, const frame &out, const draw_mode &mode,
                    int row_lo, int row_hi, bool empty);
