// The camera's maths: orbit, zoom, pan, named views, fitting a cloud to the picture and the point
// size at which it is a surface.
#include "app/camera.hpp"
#include "app/view_fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Where a scene point lands on the screen, in projected units (not yet truncated), with the
// pan added.
std::pair<double, double> screen_of(const camera &c, double x, double y, double z) {
    const view v = view_of(c);
    const projected p = project(v.m, 800.0f, float(x), float(y), float(z));
    return {p.px + v.shift_x, p.py + v.shift_y};
}

TEST(Camera, OrbitTurnsAboutTheCentreWhichStaysPut) {
    camera c = camera_from_angles(-30, 10, 40);
    const auto centre = screen_of(c, 0, 0, 0);
    const auto before = screen_of(c, 200, -100, 50);
    orbit(c, 25, -10);
    EXPECT_EQ(screen_of(c, 0, 0, 0), centre);
    EXPECT_NE(screen_of(c, 200, -100, 50), before);
    // A turn keeps lengths: the matrix stays orthonormal.
    for (std::size_t i = 0; i < 3; ++i) {
        double length = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            length += c.orientation[i][j] * c.orientation[i][j];
        }
        EXPECT_NEAR(length, 1.0, 1e-12);
    }
}

TEST(Camera, ZoomScalesDistancesFromTheCentreAndPanShifts) {
    camera c = camera_from_angles(0, 0, 0);
    // Points in the plane through the centre facing the viewer: their depth stays 2000.
    const auto a = screen_of(c, 100, 50, 0), b = screen_of(c, -300, 80, 0);
    zoom_by(c, 2.5);
    const auto za = screen_of(c, 100, 50, 0), zb = screen_of(c, -300, 80, 0);
    EXPECT_NEAR(za.first, 2.5 * a.first, 1e-3);
    EXPECT_NEAR(za.second, 2.5 * a.second, 1e-3);
    EXPECT_NEAR(zb.first, 2.5 * b.first, 1e-3);
    zoom_by(c, 1e9);
    EXPECT_EQ(c.zoom, 50.0) << "zoom has limits";
    pan_by(c, 30, -12);
    const auto moved = screen_of(c, 100, 50, 0);
    EXPECT_NEAR(moved.first - 30, 50.0 * a.first, 1e-2);
    EXPECT_NEAR(moved.second + 12, 50.0 * a.second, 1e-2);
}

TEST(Camera, NamedViewsAreTurnsAndAWholeTurnComesBackExactly) {
    for (int up = 0; up < 3; ++up) {
        for (const char *name : {"top", "bottom", "front", "back", "left", "right", "iso"}) {
            const auto c = named_view(name, up);
            ASSERT_TRUE(c.has_value()) << name;
            // Orthonormal, and a reflection: view z runs away from the viewer, so a scene seen
            // unmirrored needs determinant -1.
            const matrix3 &m = c->orientation;
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            EXPECT_NEAR(det, -1.0, 1e-12) << name << " up " << up;
            camera turned = *c;
            turn_about_axis(turned, up, 360.0);
            EXPECT_EQ(turned.orientation, c->orientation) << name;
        }
    }
    EXPECT_FALSE(named_view("sideways", 2).has_value());
    // From the top with z up: east to the right, north up, the higher point nearer.
    const camera top = *named_view("top", 2);
    EXPECT_GT(screen_of(top, 100, 0, 0).first, 0);
    EXPECT_GT(screen_of(top, 0, 100, 0).second, 0);
    EXPECT_LT(project(view_of(top).m, 800.0f, 0, 0, 100).d,
              project(view_of(top).m, 800.0f, 0, 0, -100).d);
}

// A scan's shape: a tile 900 wide and deep, 100 high, with a mast at one corner, sampled on
// a grid; z up.
cloud_sample tile_with_mast(int n) {
    cloud_sample s;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float x = -450.0f + 900.0f * float(i) / float(n - 1);
            const float y = -450.0f + 900.0f * float(j) / float(n - 1);
            s.points.push_back({x, y, float(50 * std::sin(x / 90.0) - 50)});
        }
    }
    for (int k = 0; k <= 100; ++k) {
        s.points.push_back({400, 400, float(k)});
    }
    s.total = s.points.size();
    return s;
}

// Where the sample lands with the camera, in picture pixels from its centre, pan included.
struct landing {
    double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
};
landing land(const camera &c, const cloud_sample &s, const perspective &p) {
    landing l;
    const view v = view_of(c);
    for (const point3 &q : s.points) {
        const projected at = project(v.m, p.focal, q[0], q[1], q[2]);
        l.left = std::min(l.left, double(at.px) + v.shift_x);
        l.right = std::max(l.right, double(at.px) + v.shift_x);
        l.bottom = std::min(l.bottom, double(at.py) + v.shift_y);
        l.top = std::max(l.top, double(at.py) + v.shift_y);
    }
    return l;
}

// Fitted at any view and picture size, the cloud itself (not its box) spans 90 % of the width or
// the height, whichever it reaches first, centred.
TEST(ViewFit, TheCloudSpansNinetyPercentCentred) {
    const cloud_sample cloud = tile_with_mast(60);
    for (const char *name : {"iso", "top", "front", "left"}) {
        for (const auto &[w, h] : {std::pair{800, 600}, {1920, 1080}, {600, 800}}) {
            const perspective p = perspective::of(w, h);
            camera c = *named_view(name, 2);
            fit_view(c, cloud, p);
            const landing l = land(c, cloud, p);
            const double across = (l.right - l.left) / w, up = (l.top - l.bottom) / h;
            EXPECT_NEAR(std::max(across, up), 0.9, 0.005) << name << " " << w << "x" << h;
            EXPECT_NEAR(l.left + l.right, 0, 2.0) << name << " " << w << "x" << h;
            EXPECT_NEAR(l.bottom + l.top, 0, 2.0) << name << " " << w << "x" << h;
        }
    }
    camera untouched = *named_view("iso", 2);
    fit_view(untouched, cloud_sample{}, perspective{});
    EXPECT_EQ(untouched.zoom, 1.0) << "nothing to fit: the camera stays";
}

// A view turning about the up axis fits at every angle, not only those it was measured at, and
// turns about the picture's centre.
TEST(ViewFit, ATurningViewFitsAtEveryAngleOfTheTurn) {
    const cloud_sample cloud = tile_with_mast(40);
    const perspective p = perspective::of(1920, 1080);
    camera c = *named_view("iso", 2);
    fit_turning_view(c, 2, cloud, p);
    EXPECT_EQ(c.pan_x, 0);
    // What the picture must hold: the cloud at every angle, kept where the turn puts it.
    landing all;
    for (int degrees = 0; degrees < 360; degrees += 7) {
        camera at = c;
        turn_about_axis(at, 2, degrees);
        const landing l = land(at, cloud, p);
        all = {std::min(all.left, l.left), std::max(all.right, l.right),
               std::min(all.bottom, l.bottom), std::max(all.top, l.top)};
    }
    const double widest =
        std::max(std::max(-all.left, all.right) / 960, (all.top - all.bottom) / 1080);
    EXPECT_LE(widest, 0.91);
    EXPECT_GE(widest, 0.88);
    EXPECT_NEAR(all.bottom + all.top, 0, 2.0);
}

// Squares half as wide again as the points lie apart on the picture: a sparse grid gets large
// squares, a dense one single pixels, and the size never leaves 1 to the most allowed.
TEST(ViewFit, PointSizeFollowsTheSpacingOnThePicture) {
    struct row {
        int grid;      // points along each side of the tile
        int w, h;      // the picture
        int low, high; // the sizes that close the gaps and no more
    };
    const row rows[] = {
        {100, 800, 600, 8, 8},   // 540 px across 100 points: 5.4 apart
        {300, 800, 600, 3, 3},   // 1.8 apart
        {1000, 800, 600, 1, 1},  // 0.54 apart: a pixel each
        {100, 3840, 2160, 9, 9}, // 19 apart: the most allowed
        {300, 3840, 2160, 9, 9}, // 6.5 apart
    };
    for (const row &r : rows) {
        const cloud_sample cloud = tile_with_mast(r.grid);
        const perspective p = perspective::of(r.w, r.h);
        camera c = *named_view("top", 2);
        fit_view(c, cloud, p);
        const int size = dense_point_size(c, cloud, p, 9);
        EXPECT_GE(size, r.low) << r.grid << " at " << r.w << "x" << r.h;
        EXPECT_LE(size, r.high) << r.grid << " at " << r.w << "x" << r.h;
    }
    // A sample standing for ten times its points: spacing a third as large.
    cloud_sample thinned = tile_with_mast(100);
    thinned.total *= 10;
    camera c = *named_view("top", 2);
    fit_view(c, thinned, perspective{});
    EXPECT_EQ(dense_point_size(c, thinned, perspective{}, 9), 3);
    EXPECT_EQ(dense_point_size(c, thinned, perspective{}, 2), 2);
}
} // namespace
