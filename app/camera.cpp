#include "app/camera.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double to_radians = 0.017453292519943295;

matrix3 multiply(const matrix3 &a, const matrix3 &b) {
    matrix3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                out[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return out;
}

// The right-handed rotation about axis `axis` by `degrees`. Whole turns are exact: the angle is
// reduced first, so a turntable's last step brings the view back bit for bit.
matrix3 rotation_about(int axis, double degrees) {
    degrees = std::fmod(degrees, 360.0);
    const double c = degrees == 0 ? 1 : std::cos(degrees * to_radians);
    const double s = degrees == 0 ? 0 : std::sin(degrees * to_radians);
    const auto i = std::size_t((axis + 1) % 3), j = std::size_t((axis + 2) % 3);
    matrix3 m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    m[i][i] = c;
    m[i][j] = -s;
    m[j][i] = s;
    m[j][j] = c;
    return m;
}

using vector3 = std::array<double, 3>;

vector3 cross(const vector3 &a, const vector3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

vector3 normalised(const vector3 &v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

vector3 scaled(const vector3 &v, double s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

vector3 plus(const vector3 &a, const vector3 &b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

vector3 axis_vector(int axis) {
    vector3 v{0, 0, 0};
    v[std::size_t(axis)] = 1;
    return v;
}

// Seen from `eye` (a direction from the origin), with `up` up on the screen. The view's z runs
// away from the viewer, so the scene's (right, up, towards the viewer) take view z negated:
// otherwise the picture would be the scene's mirror image.
matrix3 looking_from(const vector3 &eye, const vector3 &up) {
    const vector3 towards = normalised(eye);
    const vector3 screen_up = normalised(
        plus(up, scaled(towards, -(up[0] * towards[0] + up[1] * towards[1] + up[2] * towards[2]))));
    const vector3 right = cross(screen_up, towards);
    return {right, screen_up, scaled(towards, -1)};
}

} // namespace

view view_of(const camera &c) {
    const matrix3 &m = c.orientation;
    const auto f = [&](std::size_t i, std::size_t j) { return float(m[i][j] * c.zoom); };
    view v;
    v.m = {f(0, 0), f(0, 1), f(0, 2), f(1, 0), f(1, 1), f(1, 2), f(2, 0), f(2, 1), f(2, 2)};
    v.shift_x = c.pan_x;
    v.shift_y = c.pan_y;
    return v;
}

camera camera_from_angles(double angle_x, double angle_y, double angle_z) {
    camera c;
    c.orientation = multiply(rotation_about(0, angle_x),
                             multiply(rotation_about(1, -angle_y), rotation_about(2, angle_z)));
    return c;
}

void orbit(camera &c, double right, double up) {
    // In view space, applied on the left: the screen's axes, whatever the scene's.
    c.orientation =
        multiply(rotation_about(0, up), multiply(rotation_about(1, -right), c.orientation));
}

void zoom_by(camera &c, double factor) {
    c.zoom = std::clamp(c.zoom * factor, min_zoom, max_zoom);
}

void pan_by(camera &c, int right, int up) {
    c.pan_x = std::clamp(c.pan_x + right, -max_pan, max_pan);
    c.pan_y = std::clamp(c.pan_y + up, -max_pan, max_pan);
}

void turn_about_axis(camera &c, int axis, double degrees) {
    c.orientation = multiply(c.orientation, rotation_about(axis, degrees));
}

void turn_one_frame(camera &c) {
    // Rx(a - 1) . Ry(-b) . Rz(c + 1) = Rx(-1) . [Rx(a) . Ry(-b) . Rz(c)] . Rz(1)
    c.orientation = multiply(rotation_about(0, -1), multiply(c.orientation, rotation_about(2, 1)));
}

std::optional<camera> named_view(std::string_view name, int up) {
    // East and north of a cloud, with up, right-handed: for z up the map's x and y; for y up
    // (meshes) x and -z, so that the front is seen from +z.
    const vector3 u = axis_vector(up);
    const vector3 east = up == 2 ? axis_vector(0) : up == 1 ? axis_vector(0) : axis_vector(1);
    const vector3 north = cross(u, east);
    const auto minus = [](const vector3 &v) { return scaled(v, -1); };
    vector3 eye, screen_up = u;
    if (name == "top") {
        eye = u;
        screen_up = north;
    } else if (name == "bottom") {
        eye = minus(u);
        screen_up = minus(north);
    } else if (name == "front") {
        eye = minus(north);
    } else if (name == "back") {
        eye = north;
    } else if (name == "left") {
        eye = minus(east);
    } else if (name == "right") {
        eye = east;
    } else if (name == "iso") {
        eye = plus(plus(minus(east), minus(north)), scaled(u, 1.2));
    } else {
        return std::nullopt;
    }
    camera c;
    c.orientation = looking_from(eye, screen_up);
    return c;
}
