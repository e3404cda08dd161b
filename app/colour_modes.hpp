// Colouring a cloud by what its file holds: its own colours, height, intensity or class.
#pragma once

#include "app/cluster.hpp"
#include "app/point_cloud.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class colour_mode { rgb, height, intensity, classification };

std::optional<colour_mode> colour_mode_named(std::string_view name);
const char *colour_mode_name(colour_mode mode);

// Empty if the cloud has what the mode needs, else what is missing ("no intensities"). A cloud
// with no colours of its own lacks `rgb`, though it can be drawn with it: in one colour.
std::string missing_for(const point_cloud &cloud, colour_mode mode);

// The next mode after `mode` the cloud can be coloured by.
colour_mode next_colour_mode(const point_cloud &cloud, colour_mode mode);
// The next mode after `mode` for which `missing` (what the mode lacks, or empty) is empty.
colour_mode next_colour_mode(colour_mode mode,
                             const std::function<std::string(colour_mode)> &missing);

// A cloud as colouring sees it: its records, and the attributes they came with (none for the
// demo's cube).
struct colour_input {
    float *records;
    std::size_t count;
    const point_cloud *attributes;
};

// What colouring a scene needs to know of all its clouds together: the 1st and 99th percentiles
// of the heights along the up axis and of the intensities.
struct colour_ranges {
    float height_low = 0, height_high = 0;
    float intensity_low = 0, intensity_high = 0;
};
// Measured over `clouds` and every other rank's alike: the same ranges on every rank.
colour_ranges measure_colour_ranges(const std::vector<colour_input> &clouds, colour_mode mode,
                                    int up, cluster &all);

// Sets every record's colour: `up` is the axis (0 x, 1 y, 2 z) heights are measured along.
// The mode must not be missing for the cloud.
void apply_colours(const colour_input &cloud, colour_mode mode, int up,
                   const colour_ranges &ranges);

// A cloud alone: its own ranges.
void apply_colours(point_cloud &cloud, colour_mode mode, int up);

// The ramp `height` colours by, from low (0) to high (1): viridis, even in lightness and
// readable without colour vision.
std::uint32_t height_colour(double t);

// The fixed colour of an ASPRS class.
std::uint32_t class_colour(std::uint8_t asprs_class);
