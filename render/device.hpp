// The renderer's device: where to draw (the frame), from where (the view) and how (the mode).
// One struct passed to every drawing call, so that a test can build one without SDL; `put_object`
// builds one from `screen` and the rotation angles.
#pragma once

#include "draw_mode.hpp"
#include "frame.hpp"
#include "view.hpp"

struct render_device {
    frame target;
    view eye;
    draw_mode mode;
};

// Draws the first `count` records of `records` (voxel records: x, y, z, colour).
void draw_records(const render_device &device, const float *records, int count);

// Ends a frame drawn with depth: the nearest points, already in pixel memory, are shaded when the
// mode asks for eye-dome lighting, and the depth plane is left empty for the next frame. Nothing
// to do for a frame drawn without depth.
void finish_frame(const render_device &device);

// Black pixel memory: the first `height` rows, `width` words each, ready for the next frame.
void clear_pixels(const frame &f);
