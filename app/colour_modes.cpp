#include "app/colour_modes.hpp"

#include "render/voxel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

constexpr colour_mode modes[] = {colour_mode::rgb, colour_mode::height, colour_mode::intensity,
                                 colour_mode::classification};

std::uint32_t rgb(int r, int g, int b) {
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

// The 1st and 99th percentiles of a value of the points, from an even sample of at most a
// million taken across every cloud as if they were one: the clouds of every rank, one after
// another in rank order, each rank sampling the places that fall in its own. `count(c)` is how
// many values a cloud has, `value(c, i)` its i-th. A few stray points (a bird, a multipath
// return far below the ground) then cannot squeeze the rest of the scan into one end of a ramp.
template <class Count, class Value>
std::pair<float, float> percentile_range(const std::vector<colour_input> &clouds, cluster &all,
                                         Count count, Value value) {
    std::uint64_t mine = 0;
    for (const colour_input &c : clouds) {
        mine += count(c);
    }
    const std::uint64_t before = all.sum_before(mine);
    std::uint64_t total = mine;
    all.sum({&total, 1});
    const std::size_t step = std::max<std::size_t>(1, std::size_t(total / 1000000));
    std::vector<float> local;
    // The next sampled place, counted across this rank's clouds.
    std::size_t at = std::size_t((step - before % step) % step);
    for (const colour_input &c : clouds) {
        const std::size_t n = count(c);
        for (; at < n; at += step) {
            if (const float v = value(c, at); std::isfinite(v)) {
                local.push_back(v);
            }
        }
        at -= n;
    }
    std::vector<float> sample = all.gather(local);
    if (sample.empty()) {
        return {0, 0};
    }
    const auto at_quantile = [&](double q) {
        const auto k = std::size_t(q * double(sample.size() - 1));
        std::nth_element(sample.begin(), sample.begin() + long(k), sample.end());
        return sample[k];
    };
    const float low = at_quantile(0.01);
    return {low, at_quantile(0.99)};
}

} // namespace

std::optional<colour_mode> colour_mode_named(std::string_view name) {
    for (colour_mode mode : modes) {
        if (name == colour_mode_name(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

const char *colour_mode_name(colour_mode mode) {
    switch (mode) {
    case colour_mode::height:
        return "height";
    case colour_mode::intensity:
        return "intensity";
    case colour_mode::classification:
        return "classification";
    case colour_mode::rgb:
        break;
    }
    return "rgb";
}

std::string missing_for(const point_cloud &cloud, colour_mode mode) {
    if (mode == colour_mode::rgb && cloud.rgb.empty()) {
        return "no colours";
    }
    if (mode == colour_mode::intensity && cloud.intensity.empty()) {
        return "no intensities";
    }
    if (mode == colour_mode::classification && cloud.classification.empty()) {
        return "no classification";
    }
    return {};
}

colour_mode next_colour_mode(colour_mode mode,
                             const std::function<std::string(colour_mode)> &missing) {
    const auto at = std::size_t(std::find(std::begin(modes), std::end(modes), mode) - modes);
    for (std::size_t k = 1; k <= std::size(modes); ++k) {
        const colour_mode next = modes[(at + k) % std::size(modes)];
        if (missing(next).empty()) {
            return next;
        }
    }
    return mode;
}

colour_mode next_colour_mode(const point_cloud &cloud, colour_mode mode) {
    return next_colour_mode(mode, [&](colour_mode m) { return missing_for(cloud, m); });
}

std::uint32_t height_colour(double t) {
    // Viridis at ninths of its range; between them, straight lines.
    constexpr std::array<std::array<int, 3>, 9> stops{{{68, 1, 84},
                                                       {71, 45, 123},
                                                       {59, 82, 139},
                                                       {44, 114, 142},
                                                       {33, 145, 140},
                                                       {40, 174, 128},
                                                       {94, 201, 98},
                                                       {173, 220, 48},
                                                       {253, 231, 37}}};
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) * 8.0 : 0.0;
    const auto k = std::min<std::size_t>(std::size_t(t), 7);
    const double f = t - double(k);
    int c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        c[i] = int(std::lround(stops[k][i] + f * (stops[k + 1][i] - stops[k][i])));
    }
    return rgb(c[0], c[1], c[2]);
}

std::uint32_t class_colour(std::uint8_t asprs_class) {
    switch (asprs_class) {
    case 0: // never classified
    case 1: // unclassified
        return rgb(170, 170, 170);
    case 2: // ground
        return rgb(166, 118, 60);
    case 3: // low vegetation
        return rgb(170, 230, 110);
    case 4: // medium vegetation
        return rgb(80, 190, 70);
    case 5: // high vegetation
        return rgb(25, 120, 40);
    case 6: // building
        return rgb(220, 50, 40);
    case 7: // low point (noise)
        return rgb(255, 0, 255);
    case 9: // water
        return rgb(40, 110, 240);
    case 10: // rail
        return rgb(120, 70, 40);
    case 11: // road surface
        return rgb(95, 95, 95);
    case 13: // wire guard
    case 14: // wire conductor
    case 16: // wire connector
        return rgb(255, 200, 0);
    case 15: // transmission tower
        return rgb(255, 120, 0);
    case 17: // bridge deck
        return rgb(160, 120, 200);
    case 18: // high noise
        return rgb(255, 120, 200);
    default: // reserved and user classes: a fixed colour each, from the number
        return rgb(90 + (asprs_class * 37) % 150, 90 + (asprs_class * 71) % 150,
                   90 + (asprs_class * 113) % 150);
    }
}

colour_ranges measure_colour_ranges(const std::vector<colour_input> &clouds, colour_mode mode,
                                    int up, cluster &all) {
    colour_ranges r;
    if (mode == colour_mode::height) {
        std::tie(r.height_low, r.height_high) = percentile_range(
            clouds, all, [](const colour_input &c) { return c.count; },
            [up](const colour_input &c, std::size_t i) {
                return c.records[4 * i + std::size_t(up)];
            });
    }
    if (mode == colour_mode::intensity) {
        std::tie(r.intensity_low, r.intensity_high) = percentile_range(
            clouds, all,
            [](const colour_input &c) {
                return c.attributes != nullptr ? c.attributes->intensity.size() : 0;
            },
            [](const colour_input &c, std::size_t i) { return c.attributes->intensity[i]; });
    }
    return r;
}

void apply_colours(const colour_input &cloud, colour_mode mode, int up,
                   const colour_ranges &ranges) {
    const std::size_t n = cloud.count;
    float *records = cloud.records;
    const point_cloud *a = cloud.attributes;
    switch (mode) {
    case colour_mode::rgb:
        for (std::size_t i = 0; i < n; ++i) {
            records[4 * i + 3] = a == nullptr || a->rgb.empty() ? colour_blue : float(a->rgb[i]);
        }
        return;
    case colour_mode::height: {
        const float low = ranges.height_low, high = ranges.height_high;
        const double span = double(high) - double(low);
        for (std::size_t i = 0; i < n; ++i) {
            const double t =
                span > 0 ? (double(records[4 * i + std::size_t(up)]) - low) / span : 0.5;
            records[4 * i + 3] = float(height_colour(t));
        }
        return;
    }
    case colour_mode::intensity: {
        const float low = ranges.intensity_low, high = ranges.intensity_high;
        // From a dark grey, not black: the lowest intensities must still show on the black.
        for (std::size_t i = 0; i < n; ++i) {
            const double t =
                high > low ? (double(a->intensity[i]) - low) / (double(high) - low) : 1.0;
            const int grey =
                40 + int(std::lround(215.0 * (std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0)));
            records[4 * i + 3] = float(rgb(grey, grey, grey));
        }
        return;
    }
    case colour_mode::classification:
        for (std::size_t i = 0; i < n; ++i) {
            records[4 * i + 3] = float(class_colour(a->classification[i]));
        }
        return;
    }
}

void apply_colours(point_cloud &cloud, colour_mode mode, int up) {
    const std::vector<colour_input> one{{cloud.records.data(), cloud.size(), &cloud}};
    lone_process alone;
    apply_colours(one[0], mode, up, measure_colour_ranges(one, mode, up, alone));
}
