// The scene: what the program draws. The cloud (the demo's cube, or what --load read in its
// place), the coordinate axes and the built-in model, the axis that is up, and one way to draw it
// all, shared by the fast renderer and the plain per-point reference.
#pragma once

#include "colour_modes.hpp"
#include "point_cloud.hpp"
#include "renderer.hpp"
#include "scene_view.hpp"
#include "voxel.hpp"

#include <array>
#include <vector>

struct scene {
    point_cloud cloud; // `voxel_cube`'s records by default
    std::vector<float> repere = std::vector<float>(std::size_t(repere_records) * voxel_floats);
    int up_axis = 1; // heights are measured along it: 0 x, 1 y, 2 z
};

// An object's records and how many of them are drawn.
struct object_records {
    const float *data;
    int count;
};
object_records records_of(const scene &s, scene_object o);

// The box around the scene's origin that holds the whole cloud: what F fits in the window.
struct box {
    std::array<float, 3> lo{}, hi{};
};
box cloud_box(const scene &s);

// Colours the cloud by `mode`; the cloud must have what the mode needs.
void colour_scene(scene &s, colour_mode mode);

// Draws the view's shown objects in order into the device's frame, with its view and mode. With
// `plain`, one point at a time through the per-point reference path instead: `put_pixel` itself
// while the rotation angles drive the view, else the same projection with the camera's view.
// Returns the points drawn.
long draw_scene(renderer &r, const scene &s, const scene_view &v, const render_device &device,
                bool plain);
