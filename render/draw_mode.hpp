// How points are drawn. The default is the system's own: one pixel a point, in record order, a
// later point overwriting an earlier one.
#pragma once

struct draw_mode {
    // Every pixel shows the nearest point: the smallest depth d = z_end + 2000 wins, and among
    // equal depths the smaller colour word, so the picture depends on neither record order nor
    // threads. Points with d <= 0 or d not a number are not drawn.
    bool depth = false;
    // Each point covers an N x N square around its pixel, clipped to the window.
    int point_size = 1;
    // Eye-dome lighting on the depth plane (needs `depth`): a pixel whose neighbours are nearer
    // is darkened, by exp(-300 * strength * mean over 8 neighbours of max(0, log2 d - log2 d_n)).
    bool edl = false;
    float edl_radius = 1.4f;
    float edl_strength = 1.0f;
};

inline constexpr int max_point_size = 9;
