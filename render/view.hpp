// How scene points reach the window: a rotation (into which a camera folds its zoom), then the
// fixed perspective, then a shift of the picture by whole pixels (a camera's pan). The default
// view of the angles, unshifted, is exactly the projection of `put_pixel`.
#pragma once

#include "frame.hpp"
#include "projection.hpp"

#include <cstdint>

struct view {
    rotation m;
    int shift_x = 0; // pixels to the right
    int shift_y = 0; // pixels up
};

inline view view_from_angles(float angle_x, float angle_y, float angle_z) {
    return {rotation_from_angles(angle_x, angle_y, angle_z)};
}

// What a kernel needs for one draw: the view resolved against the frame's pitch. A shift moves
// the centre offset and the window limits together, so a shifted point lands where it would
// have, moved by whole pixels, and the same guards keep every store inside the window.
struct projection_setup {
    rotation m;
    float right = half_width, left = -half_width, top = half_height, bottom = -half_height;
    std::int32_t centre = std::int32_t(centre_offset);
    std::int32_t pitch = 3200;
};

inline projection_setup setup_for(const view &v, const frame &f) {
    projection_setup s;
    s.m = v.m;
    s.right = half_width - float(v.shift_x);
    s.left = -half_width - float(v.shift_x);
    s.top = half_height - float(v.shift_y);
    s.bottom = -half_height - float(v.shift_y);
    s.centre = std::int32_t(centre_offset + 4L * v.shift_x - long(f.pitch) * v.shift_y);
    s.pitch = f.pitch;
    return s;
}

inline bool inside_window(const projection_setup &s, projected p) {
    return p.px <= s.right && p.px >= s.left && p.py <= s.top && p.py >= s.bottom;
}
