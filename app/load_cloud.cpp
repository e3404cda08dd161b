#include "point_cloud.hpp"

#include "formats.hpp"
#include "voxel.hpp"
#include "wording.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

std::string not_enough_memory(std::uint64_t points, std::uint64_t bytes) {
    return "not enough memory for " + with_thousands(points) + " points (" + byte_size(bytes) + ")";
}

std::string cloud_builder::begin(std::uint64_t most_points, const point_attributes &attributes) {
    attributes_ = attributes;
    most_points_ = most_points;
    const std::uint64_t each = voxel_floats * sizeof(float) + (attributes.rgb ? 4 : 0) +
                               (attributes.intensity ? 4 : 0) + (attributes.classification ? 1 : 0);
    try {
        cloud_.records.reserve(std::size_t(most_points) * voxel_floats);
        cloud_.rgb.reserve(attributes.rgb ? std::size_t(most_points) : 0);
        cloud_.intensity.reserve(attributes.intensity ? std::size_t(most_points) : 0);
        cloud_.classification.reserve(attributes.classification ? std::size_t(most_points) : 0);
    } catch (const std::bad_alloc &) {
        cloud_ = {};
        return not_enough_memory(most_points, most_points * each);
    } catch (const std::length_error &) {
        cloud_ = {};
        return not_enough_memory(most_points, most_points * each);
    }
    return {};
}

void cloud_builder::add(const point_batch &b) {
    for (std::size_t k = 0; k < b.size && error_.empty(); ++k) {
        const double p[3] = {b.x[k], b.y[k], b.z[k]};
        if (!std::isfinite(float(p[0])) || !std::isfinite(float(p[1])) ||
            !std::isfinite(float(p[2]))) {
            ++cloud_.non_finite;
            continue;
        }
        if (cloud_.size() == most_points_) {
            error_ = "more points than the file announced";
            return;
        }
        if (relative_ && !origin_set_) {
            cloud_.origin = {p[0], p[1], p[2]};
            origin_set_ = true;
        }
        float v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = float(p[i] - cloud_.origin[std::size_t(i)]);
        }
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            error_ = "the coordinates lie further apart than single precision can hold";
            return;
        }
        const float colour = attributes_.rgb ? float(b.rgb[k]) : colour_blue;
        cloud_.records.insert(cloud_.records.end(), {v[0], v[1], v[2], colour});
        if (attributes_.rgb) {
            cloud_.rgb.push_back(b.rgb[k]);
        }
        if (attributes_.intensity) {
            cloud_.intensity.push_back(b.intensity[k]);
        }
        if (attributes_.classification) {
            cloud_.classification.push_back(b.classification[k]);
        }
    }
}

cloud_load load_cloud(const std::string &path, bool fit) {
    cloud_load out;
    cloud_builder builder(fit);
    load_result loaded = load_point_cloud(path, builder);
    out.warnings = std::move(loaded.warnings);
    const std::string name = printable(path) + ": ";
    out.error = !loaded.error.empty()      ? loaded.error
                : !builder.error().empty() ? name + builder.error()
                                           : std::string();
    if (out.error.empty() && builder.cloud().size() == 0) {
        out.error = name + (builder.cloud().non_finite > 0 ? "no point has finite coordinates"
                                                           : "the file holds no points");
    }
    if (out.error.empty()) {
        out.cloud = std::move(builder.cloud());
        out.up = loaded.format->up;
        if (out.cloud.non_finite > 0) {
            out.warnings.push_back(name + "warning: " + plural(out.cloud.non_finite, "point") +
                                   " with non-finite coordinates left out");
        }
    }
    return out;
}

void fit_cloud(point_cloud &cloud, double half_extent) {
    const std::size_t n = cloud.size();
    if (n == 0) {
        return;
    }
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<double>::infinity();
        hi[k] = -lo[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double v = cloud.records[voxel_floats * i + std::size_t(k)];
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    }
    double largest = 0, centre[3];
    for (int k = 0; k < 3; ++k) {
        largest = std::max(largest, (hi[k] - lo[k]) / 2);
        centre[k] = (lo[k] + hi[k]) / 2;
        cloud.origin[std::size_t(k)] += centre[k];
    }
    // In double: a cloud a few units of 1e-40 across has a scale beyond single precision.
    const double scale = largest > 0 ? half_extent / largest : 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            float &v = cloud.records[voxel_floats * i + std::size_t(k)];
            v = float((double(v) - centre[k]) * scale);
        }
    }
}
