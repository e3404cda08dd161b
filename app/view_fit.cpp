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

// Where a turned point lands at a zoom: pixels from the picture's centre (y up), and its depth.
struct landing {
    double x, y, d;
};

landing land(const turned &t, double zoom, double focal) {
    const double d = zoom * t.z + camera_distance;
    return {zoom * t.x * focal / d, zoom * t.y * focal / d, d};
}

// Where the points land at a zoom, in pixels from the picture's centre, y up.
struct extent {
    double left = std::numeric_limits<double>::infinity(), right = -left;
    double bottom = left, top = -left;
    bool in_front = true;

    void add(const turned &t, double zoom, double focal) {
        const landing at = land(t, zoom, focal);
        in_front = in_front && at.d > nearest_depth;
        left = std::min(left, at.x);
        right = std::max(right, at.x);
        bottom = std::min(bottom, at.y);
        top = std::max(top, at.y);
    }

    void add(const extent &e) {
        in_front = in_front && e.in_front;
        left = std::min(left, e.left);
        right = std::max(right, e.right);
        bottom = std::min(bottom, e.bottom);
        top = std::max(top, e.top);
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

// The largest zoom at which every point lands within `fraction` of the picture's half-width and
// half-height from its centre, in front of the viewer: each point bounds the zoom on its own, in
// closed form. A fit that may centre the cloud with a pan zooms at least as far.
double symmetric_zoom(const std::vector<turned> &points, const perspective &p, double fraction) {
    const double kx = fraction * p.half_width, ky = fraction * p.half_height;
    double zoom = max_zoom;
    for (const turned &t : points) {
        // |x| zoom focal <= k (zoom z + distance), and the same for y.
        for (const auto &[v, k] : {std::pair{std::fabs(t.x), kx}, std::pair{std::fabs(t.y), ky}}) {
            const double per_zoom = v * p.focal - k * t.z;
            if (per_zoom > 0) {
                zoom = std::min(zoom, k * camera_distance / per_zoom);
            }
        }
        if (t.z < 0) {
            zoom = std::min(zoom, (camera_distance - nearest_depth) / -t.z * (1 - 1e-9));
        }
    }
    return std::max(zoom, min_zoom);
}

// The points that may lie on the picture's edge at zooms near `zoom`: those near a side of the
// extent there, and the nearest. The rest cannot decide a fit, and a fit measured on these few
// is checked against them all.
std::vector<turned> edge_points(const std::vector<turned> &points, double zoom, double focal) {
    const extent e = extent_at(points, zoom, focal);
    const double near_x = 0.1 * (e.right - e.left), near_y = 0.1 * (e.top - e.bottom);
    std::vector<turned> edge;
    const turned *nearest = nullptr;
    for (const turned &t : points) {
        const landing at = land(t, zoom, focal);
        if (at.x <= e.left + near_x || at.x >= e.right - near_x || at.y <= e.bottom + near_y ||
            at.y >= e.top - near_y) {
            edge.push_back(t);
        }
        if (nearest == nullptr || t.z < nearest->z) {
            nearest = &t;
        }
    }
    if (nearest != nullptr) {
        edge.push_back(*nearest);
    }
    return edge;
}

bool same_extent(const extent &a, const extent &b) {
    return a.left == b.left && a.right == b.right && a.bottom == b.bottom && a.top == b.top &&
           a.in_front == b.in_front;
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
    const auto zoom_fitting = [&](const std::vector<turned> &some) {
        return largest_zoom([&](double zoom) {
            const extent e = extent_at(some, zoom, focal);
            return e.in_front && e.right - e.left <= fraction * width &&
                   e.top - e.bottom <= fraction * height;
        });
    };
    const std::vector<turned> edge =
        edge_points(points, symmetric_zoom(points, p, fraction), focal);
    c.zoom = zoom_fitting(edge);
    if (!same_extent(extent_at(edge, c.zoom, focal), extent_at(points, c.zoom, focal))) {
        c.zoom = zoom_fitting(points);
    }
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
    double start = max_zoom;
    for (int k = 0; k < steps; ++k) {
        camera at = c;
        turn_about_axis(at, up, 360.0 * k / steps);
        turns.push_back(turned_points(at.orientation, sample));
        start = std::min(start, symmetric_zoom(turns.back(), p, fraction));
    }
    std::vector<std::vector<turned>> edges;
    for (const auto &points : turns) {
        edges.push_back(edge_points(points, start, p.focal));
    }
    const double focal = p.focal, width = 2.0 * p.half_width, height = 2.0 * p.half_height;
    const auto whole_turn = [&](const std::vector<std::vector<turned>> &sets, double zoom) {
        extent all;
        for (const auto &points : sets) {
            all.add(extent_at(points, zoom, focal));
        }
        return all;
    };
    const auto zoom_fitting = [&](const std::vector<std::vector<turned>> &sets) {
        return largest_zoom([&](double zoom) {
            const extent e = whole_turn(sets, zoom);
            return e.in_front && 2 * std::max(e.right, -e.left) <= fraction * width &&
                   e.top - e.bottom <= fraction * height;
        });
    };
    c.zoom = zoom_fitting(edges);
    if (!same_extent(whole_turn(edges, c.zoom), whole_turn(turns, c.zoom))) {
        c.zoom = zoom_fitting(turns);
    }
    const extent e = whole_turn(turns, c.zoom);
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
        const landing at = land(t, c.zoom, focal);
        if (!(at.d > nearest_depth)) {
            continue;
        }
        const double x = at.x + c.pan_x + p.half_width, y = at.y + c.pan_y + p.half_height;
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
