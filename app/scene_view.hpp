// What the frame loop draws and how: the objects in order, which are hidden, whether the turn is
// paused, the draw mode and the camera. The keys and the mouse change it.
#pragma once

#include "app/camera.hpp"
#include "app/colour_modes.hpp"
#include "app/options.hpp"
#include "render/draw_mode.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

struct scene_view {
    std::vector<scene_object> order; // drawn first to last; later objects paint over earlier ones
    std::vector<scene_object> hidden;
    bool paused = false;
    draw_mode mode;
    colour_mode colour = colour_mode::rgb;
    bool auto_point_size = false; // the size follows the cloud's density until + or - is pressed

    // Untouched, the view is the rotation angles'; the first camera input takes over from
    // them and stops the turn.
    bool camera_on = false;
    camera cam;
    std::optional<camera> start; // a named view the program started from

    // Dragging with the left button orbits, with the right or middle one pans.
    enum class drag { none, orbit, pan } dragging = drag::none;

    // What the frame loop does next frame, asked for by a key.
    bool next_colour = false;    // C: colour by the next thing the cloud has
    bool fit_requested = false;  // F: the whole cloud in the window
    bool save_requested = false; // P: the frame as a PNG
    bool help_requested = false; // H: the keys on standard error
    // The size the user dragged the window to, as the window system gave it.
    std::optional<std::pair<int, int>> resize_to;

    bool shown(scene_object o) const {
        return std::find(order.begin(), order.end(), o) != order.end() &&
               std::find(hidden.begin(), hidden.end(), o) == hidden.end();
    }
};

// Shows a hidden object or hides a shown one. An object that was never in the list joins at the
// end, so it is drawn over the others.
inline void toggle_object(scene_view &view, scene_object o) {
    const auto h = std::find(view.hidden.begin(), view.hidden.end(), o);
    if (h != view.hidden.end()) {
        view.hidden.erase(h);
    } else if (std::find(view.order.begin(), view.order.end(), o) == view.order.end()) {
        view.order.push_back(o);
    } else {
        view.hidden.push_back(o);
    }
}

// Depth on or off; eye-dome lighting needs depth, so it goes off with it.
inline void toggle_depth(draw_mode &mode) {
    mode.depth = !mode.depth;
    mode.edl = mode.edl && mode.depth;
}

// Eye-dome lighting on or off; it turns depth on with it.
inline void toggle_edl(draw_mode &mode) {
    mode.edl = !mode.edl;
    mode.depth = mode.depth || mode.edl;
}

inline void change_point_size(scene_view &view, int by) {
    view.mode.point_size = std::clamp(view.mode.point_size + by, 1, max_point_size);
    view.auto_point_size = false;
}
