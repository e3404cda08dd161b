// A loaded point cloud as the program draws it: voxel records (x, y, z, colour) and the
// attributes the file had, kept for colouring by them.
#pragma once

#include "page_taker.hpp"
#include "point_sink.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct point_cloud {
    std::vector<float> records;               // voxel records, back to back
    std::vector<std::uint32_t> rgb;           // the file's colours, empty if it has none
    std::vector<float> intensity;             // empty if the file has none
    std::vector<std::uint8_t> classification; // empty if the file has none
    // Coordinates are kept relative to this point, in double precision, so that a scan far
    // from the origin (a map projection's metres) keeps its detail in single precision.
    std::array<double, 3> origin{};
    // The records' bounds, kept up to date as points arrive: the smallest and largest x, y, z.
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    std::uint64_t non_finite = 0; // points left out for a coordinate that is NaN or infinite

    static constexpr float inf = std::numeric_limits<float>::infinity();

    std::size_t size() const { return records.size() / 4; }
};

// Builds a `point_cloud` from what a reader hands over. Memory is reserved once, from the count
// the reader announces, and a failure to get it is an error, not an abort.
class cloud_builder final : public point_sink {
  public:
    // `relative`: keep coordinates relative to the first point (the cloud will be centred);
    // otherwise exactly as in the file, rounded to single precision.
    explicit cloud_builder(bool relative) : relative_(relative) {}

    std::string begin(std::uint64_t most_points, const point_attributes &attributes) override;
    void add(const point_batch &batch) override;

    // An error found while adding points (coordinates too far apart for single precision).
    const std::string &error() const { return error_; }
    point_cloud &cloud() { return cloud_; }

  private:
    void append_attributes(const point_batch &b, const std::uint16_t *which, std::size_t kept);

    bool relative_;
    bool origin_set_ = false;
    point_attributes attributes_;
    std::uint64_t most_points_ = 0;
    point_cloud cloud_;
    std::string error_;
    page_taker pages_; // last, so it stops before the buffers go
};

// "not enough memory for 268,435,000 points (4.3 GB)".
std::string not_enough_memory(std::uint64_t points, std::uint64_t bytes);

struct cloud_load {
    point_cloud cloud;
    std::string error;                 // one line naming the file, or empty
    std::vector<std::string> warnings; // lines naming the file
    char up = 'z';                     // the format's up axis
};

// Reads a point cloud file. With `fit`, coordinates are kept relative to the first point, ready
// for `fit_cloud`; without, as in the file.
cloud_load load_cloud(const std::string &path, bool fit);

// Centres the cloud on its bounding box, in double precision, and scales it so that its largest
// half-extent is `half_extent` scene units.
void fit_cloud(point_cloud &cloud, double half_extent);
