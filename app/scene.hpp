// The scene: what the program draws. The clouds (the demo's cube, or the files --load read in its
// place, drawn one after another as one cloud), the coordinate axes and the built-in model, the
// axis that is up, and one way to draw it all, shared by the fast renderer and the plain
// per-point reference. Clouds may still be filling while frames draw what is ready of them.
#pragma once

#include "app/colour_modes.hpp"
#include "app/point_cloud.hpp"
#include "app/scene_view.hpp"
#include "app/view_fit.hpp"
#include "render/progressive.hpp"
#include "render/renderer.hpp"
#include "render/voxel.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

// One cloud of the scene: a file's records and attributes, or the cube's records made in place
// (with no attributes), and how many of them are ready to draw.
struct cloud_part {
    point_cloud cloud;
    std::unique_ptr<float[]> made; // the cube's records, when this is the cube
    std::uint64_t made_count = 0;
    cloud_progress progress;
    // A thinned copy of a text file's points, drawn until its first records are ready (see
    // `sample_text_points`); it does not move once published.
    std::vector<float> preview;
    std::atomic<std::uint64_t> preview_ready{0};
    std::uint64_t preview_stands_for = 0; // the points of the file, about

    const float *records() const { return made ? made.get() : cloud.records.data(); }
    float *records() { return made ? made.get() : cloud.records.data(); }
    // Records that may be drawn now; the memory before them does not move.
    std::uint64_t ready() const { return progress.ready.load(std::memory_order_acquire); }
    // What a frame draws of this part now: its records once any are ready, else its preview.
    cloud_span drawn() const {
        if (const std::uint64_t n = ready(); n > 0) {
            return {records(), n};
        }
        const std::uint64_t previewed = preview_ready.load(std::memory_order_acquire);
        return {previewed > 0 ? preview.data() : nullptr, previewed};
    }
    // The attributes colouring may use: none for the cube.
    const point_cloud *attributes() const { return made ? nullptr : &cloud; }
};

struct scene {
    std::vector<std::unique_ptr<cloud_part>> parts; // `voxel_cube`'s records by default
    std::vector<float> repere = std::vector<float>(std::size_t(axes_records) * voxel_floats);
    int up_axis = 1; // heights are measured along it: 0 x, 1 y, 2 z
    // Of every rank's clouds together, once they are complete (see `agree_on_clouds`): the
    // colour modes they lack data for (a bit a mode) and a sample. Unset, this process's own.
    std::optional<unsigned> missing_modes;
    std::optional<cloud_sample> whole_sample;
};

// The points ready to draw in the clouds, all parts together.
std::uint64_t cloud_points(const scene &s);

// Whether a part shows its preview, its records not yet begun.
bool previewing(const scene &s);

// The clouds as the progressive picture sees them: what is ready of each, or its preview.
std::vector<cloud_span> cloud_spans(const scene &s);

// An even sample of the points ready to draw, every rank's once they agree: what fitting the view
// and choosing point sizes measure.
cloud_sample sample_clouds(const scene &s);

// Once every rank's clouds are complete: their sample and what they lack, the same on every rank.
void agree_on_clouds(scene &s, cluster &all);

// Colours the clouds by `mode`, each point as one cloud of all of them (every rank's) would be;
// every part must have what the mode needs.
void colour_scene(scene &s, colour_mode mode, cluster &all);
// Empty if every part has what the mode needs, else what is missing.
std::string missing_for(const scene &s, colour_mode mode);
colour_mode next_colour_mode(const scene &s, colour_mode mode);

// Draws one object, or with `plain` plots it point by point (see below); the frame is not
// finished. Returns the points drawn.
long draw_object(renderer &r, const scene &s, scene_object o, const render_device &device,
                 bool plain, bool camera_on);

// Draws the view's shown objects in order into the device's frame, with its view and mode. With
// `plain`, one point at a time through the per-point reference path instead: `put_pixel` itself
// while the rotation angles drive the view, else the same projection with the camera's view.
// Returns the points drawn.
long draw_scene(renderer &r, const scene &s, const scene_view &v, const render_device &device,
                bool plain);
