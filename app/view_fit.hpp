// Framing a cloud: the zoom and pan at which it fills the picture, and the point size at which
// its points join into a surface there. Measured on an even sample of the points, not on the
// box around them: a scan seen at an angle leaves most of its box's corners empty, and fitting
// the corners frames it at two thirds of the picture.
#pragma once

#include "app/camera.hpp"
#include "render/projection.hpp"

#include <array>
#include <cstdint>
#include <vector>

using point3 = std::array<float, 3>;

// Points of the clouds in scene coordinates, and how many points they stand for.
struct cloud_sample {
    std::vector<point3> points;
    std::uint64_t total = 0;
};

// How much of the picture a fitted cloud spans: its width or its height, whichever it reaches
// first.
inline constexpr double fitted_fraction = 0.9;

// The zoom and pan at which the sample, seen with the camera's orientation, spans `fraction` of
// the picture's width or height, centred in it. An empty sample leaves the camera as it is.
void fit_view(camera &c, const cloud_sample &sample, const perspective &p,
              double fraction = fitted_fraction);

// The same for a view turning about the scene's axis `up`: it fits at every angle of the turn,
// centred on the axis across and on the cloud up and down.
void fit_turning_view(camera &c, int up, const cloud_sample &sample, const perspective &p,
                      double fraction = fitted_fraction);

// The square side, 1 to `most`, at which the sampled cloud's points, seen with the camera, cover
// what the cloud covers on the picture with few holes: half as wide again as they lie apart.
int dense_point_size(const camera &c, const cloud_sample &sample, const perspective &p, int most);
