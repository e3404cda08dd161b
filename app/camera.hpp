// The camera: a view on the scene for looking around it, kept apart from the fixed perspective
// (distance 2000, the focal length the picture's height gives), which stays. An orientation (a 3 x
// 3 matrix taking scene coordinates to view coordinates), a zoom that scales the scene about its
// origin, and a pan that shifts the picture by whole pixels. The scene's origin is the cloud's
// centre once it is fitted, so orbiting turns the cloud about its centre.
#pragma once

#include "render/view.hpp"

#include <array>
#include <optional>
#include <string_view>

using matrix3 = std::array<std::array<double, 3>, 3>;

// How far the camera may zoom and pan: beyond them a cloud is a dot or off the picture.
inline constexpr double min_zoom = 0.02, max_zoom = 50.0;
inline constexpr int max_pan = 4000;

struct camera {
    matrix3 orientation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    double zoom = 1.0;
    int pan_x = 0, pan_y = 0; // pixels right and up
};

// The renderer's view for a camera.
view view_of(const camera &c);

// The camera that sees what the rotation angles show: Rx(a) . Ry(-b) . Rz(c), in double.
camera camera_from_angles(double angle_x, double angle_y, double angle_z);

// Turns the scene about the view's vertical axis by `right` degrees (the front moves right)
// and about its horizontal axis by `up` degrees (the front moves up), about the origin.
void orbit(camera &c, double right, double up);

// Scales the scene about its origin by `factor` (above 1: nearer, larger), within limits.
void zoom_by(camera &c, double factor);

// Shifts the picture by whole pixels, right and up.
void pan_by(camera &c, int right, int up);

// Turns the scene about one of its own axes (0 x, 1 y, 2 z) by `degrees`: a turntable's step.
void turn_about_axis(camera &c, int axis, double degrees);

// One frame of the automatic turn: the angles' rotation about X goes down a degree, about Z up
// one, as the angles do, applied to whatever the camera shows.
void turn_one_frame(camera &c);

// The named views of a cloud whose up axis is `up` (0 x, 1 y, 2 z): top, bottom, front, back,
// left, right, iso. Seen from outside, as it is: not mirrored.
std::optional<camera> named_view(std::string_view name, int up);
