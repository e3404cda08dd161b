#include "app/view_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

// Nearer than this the perspective turns a cloud inside out: a fit keeps every point beyond it.
constexpr double nearest_depth = 100.0;

// A point turned into view coordinates, before the zoom: the zoom scales all three alike.
struct turned {
    double x, y, z;
};

std::vector<turned> turned_points(const matrix3 &m, const cloud_sample &sample) {
    std::vector<turned> out;
    out.reserve(sample.points.size());
    for (const point3 &p : sample.points) {
        const auto row = [&](std::size_t i) {
            return m[i][0] * double(p[0]) + m[i][1] * double(p[1]) + m[i][2] * double(p[2]);
        };
        out.push_back({row(0), row(1), row(2)});
    }
    return out;
}

// Where the points land at a zoom, in pixels from the picture's centre, y up.
struct extent {
    double left = std::numeric_limits<double>::infinity(), right = -left;
    double bottom = left, top = -left;
    bool in_front = true;

    void add(const turned &t, double zoom, double focal) {
        const double d = zoom * t.z + camera_distance;
        in_front = in_front && d > nearest_depth;
        const double x = zoom * t.x * focal / d, y = zoom * t.y * focal / d;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
};

extent extent_at(const std::vector<turned> &points, double zoom, double focal) {
    extent e;
    for (const turned &t : points) {
        e.add(t, zoom, focal);
    }
    return e;
}

// The largest zoom at which `fits` holds: the cloud's picture grows with the zoom, so a bisection
// on its logarithm finds it.
template <class Fits> double largest_zoom(Fits fits) {
    double low = min_zoom, high = max_zoom;
    if (fits(high)) {
        return high;
    }
    for (int step = 0; step < 40; ++step) {
        const double mid = std::sqrt(low * high);
        (fits(mid) ? low : high) = mid;
    }
    return low;
}

int pan_centring(double lo, double hi) {
    return int(std::clamp(std::lround(-(lo + hi) / 2), -long(max_pan), long(max_pan)));
}

} // namespace

void fit_view(camera &c, const cloud_sample &sample, const perspective &p, double fraction) {
    if (sample.points.empty()) {
        return;
    }
    const std::vector<turned> points = turned_points(c.orientation, sample);
    const double focal = p.focal, width = 2.0 * p.half_width, height = 2.0 * p.half_height;
    c.zoom = largest_zoom([&](double zoom) {
        const extent e = extent_at(points, zoom, focal);
        return e.in_front && e.right - e.left <= fraction * width &&
               e.top - e.bottom <= fraction * height;
    });
    const extent e = extent_at(points, c.zoom, focal);
    c.pan_x = pan_centring(e.left, e.right);
    c.pan_y = pan_centring(e.bottom, e.top);
}

void fit_turning_view(camera &c, int up, const cloud_sample &sample, const perspective &p,
                      double fraction) {
    if (sample.points.empty()) {
        return;
    }
    // Sixteen steps of the turn: between them a cloud's outline moves by little.
    constexpr int steps = 16;
    std::vector<std::vector<turned>> turns;
    for (int k = 0; k < steps; ++k) {
        camera at = c;
        turn_about_axis(at, up, 360.0 * k / steps);
        turns.push_back(turned_points(at.orientation, sample));
    }
    const double focal = p.focal, width = 2.0 * p.half_width, height = 2.0 * p.half_height;
    const auto whole_turn = [&](double zoom) {
        extent all;
        for (const auto &points : turns) {
            const extent e = extent_at(points, zoom, focal);
            all.in_front = all.in_front && e.in_front;
            all.left = std::min(all.left, e.left);
            all.right = std::max(all.right, e.right);
            all.bottom = std::min(all.bottom, e.bottom);
            all.top = std::max(all.top, e.top);
        }
        return all;
    };
    c.zoom = largest_zoom([&](double zoom) {
        const extent e = whole_turn(zoom);
        return e.in_front && 2 * std::max(e.right, -e.left) <= fraction * width &&
               e.top - e.bottom <= fraction * height;
    });
    const extent e = whole_turn(c.zoom);
    c.pan_x = 0;
    c.pan_y = pan_centring(e.bottom, e.top);
}

int dense_point_size(const camera &c, const cloud_sample &sample, const perspective &p, int most) {
    if (sample.points.empty() || sample.total == 0) {
        return 1;
    }
    // The picture's area the cloud covers, counted in cells large enough that the sample puts
    // several points in each cell it covers: a cell it misses is a hole in the cloud, not in
    // the sample.
    const double area = 4.0 * double(p.half_width) * double(p.half_height);
    const double cell =
        std::max(2.0, std::ceil(std::sqrt(area * 8.0 / double(sample.points.size()))));
    std::unordered_set<std::uint64_t> covered;
    std::uint64_t landed = 0;
    const double focal = p.focal;
    for (const turned &t : turned_points(c.orientation, sample)) {
        const double d = c.zoom * t.z + camera_distance;
        if (!(d > nearest_depth)) {
            continue;
        }
        const double x = c.zoom * t.x * focal / d + c.pan_x + p.half_width;
        const double y = c.zoom * t.y * focal / d + c.pan_y + p.half_height;
        if (x < 0 || y < 0 || x >= 2.0 * p.half_width || y >= 2.0 * p.half_height) {
            continue;
        }
        ++landed;
        covered.insert(std::uint64_t(x / cell) << 32 | std::uint64_t(y / cell));
    }
    if (landed == 0) {
        return 1;
    }
    const double points = double(sample.total) * double(landed) / double(sample.points.size());
    const double spacing = std::sqrt(double(covered.size()) * cell * cell / points);
    // Squares as wide as the spacing would tile a grid exactly, but scans are not grids: points
    // fall as scan lines and footprints place them, and squares half as wide again close the
    // gaps between (nine tenths of the picture, even for points thrown at random).
    return int(std::clamp<double>(std::ceil(1.5 * spacing - 0.25), 1.0, double(most)));
}
