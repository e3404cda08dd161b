// A loaded point cloud as the program draws it: voxel records (x, y, z, colour) and the
// attributes the file had, kept for colouring by them.
#pragma once

#include "app/page_taker.hpp"
#include "io/formats.hpp"
#include "io/point_sink.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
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
    // The points' bounds in the file's own units, as read: what a summary of the load tells.
    std::array<double, 3> file_lo{inf, inf, inf}, file_hi{-inf, -inf, -inf};

    static constexpr float inf = std::numeric_limits<float>::infinity();

    std::size_t size() const { return records.size() / 4; }
};

// How a file's coordinates become records: (p - origin) * scale, in double, rounded once to
// single precision. Shared by the files of one scene, so that files drawn together are placed
// exactly as one file holding them all would be.
struct placement {
    std::array<double, 3> origin{};
    double scale = 1.0;
    bool origin_from_first = false; // the origin is the first finite point read
    bool origin_set = false;
};

// What a cloud being built publishes for a thread drawing it meanwhile: the records built so far
// (their memory does not move once the first is published) and the box they lie in.
struct cloud_progress {
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint64_t> announced{0}; // the points the reader said to expect; 0 until then
    std::atomic<float> lo[3]{0, 0, 0}, hi[3]{0, 0, 0};
};

// Builds a `point_cloud` from what a reader hands over. Memory is reserved once, from the count
// the reader announces, and a failure to get it is an error, not an abort.
class cloud_builder final : public point_sink {
  public:
    // Into `target`, placed as `place` says. With `progress`, every batch is published as it is
    // built. With `box` (the file header's), the points are checked to lie in it.
    cloud_builder(point_cloud &target, placement &place, cloud_progress *progress = nullptr,
                  const header_box *box = nullptr)
        : cloud_(target), place_(place), progress_(progress), box_(box) {}

    std::string begin(std::uint64_t most_points, const point_attributes &attributes) override;
    void add(const point_batch &batch) override;

    // An error found while adding points (coordinates too far apart for single precision).
    const std::string &error() const { return error_; }
    point_cloud &cloud() { return cloud_; }
    // Whether a point lay outside the header's box: the box said less than the truth.
    bool outside_box() const { return outside_box_; }

  private:
    void append_attributes(const point_batch &b, const std::uint16_t *which, std::size_t kept);
    void check_box(const point_batch &b);

    point_cloud &cloud_;
    placement &place_;
    cloud_progress *progress_;
    const header_box *box_;
    bool outside_box_ = false;
    point_attributes attributes_;
    std::uint64_t most_points_ = 0;
    std::string error_;
    std::atomic<std::uint64_t> built_{0}; // points built so far, for the page taker's pace
    page_taker pages_;                    // last, so it stops before the buffers go
};

// "not enough memory for 268,435,000 points (4.3 GB)".
std::string not_enough_memory(std::uint64_t points, std::uint64_t bytes);

// How reading one file into a cloud went.
// What is said of a file that reads well and holds no points, after its name.
inline constexpr const char *holds_no_points = "the file holds no points";

struct file_load {
    std::string error;                 // one line naming the file, or empty
    std::vector<std::string> warnings; // lines naming the file
    char up = 'z';                     // the format's up axis
    bool outside_box = false;          // a point lay outside the header's box
    bool empty = false; // it read well and holds no points: `error` says `holds_no_points`
};

struct file_load_options {
    cloud_progress *progress = nullptr;      // published to as records are built
    const header_box *box = nullptr;         // the header's box, checked
    const std::atomic<bool> *stop = nullptr; // reading stops soon after it is set
    // Only this part of the file. A part may hold no points, and its points left out are not
    // told: the whole file's are, by whoever puts the parts together.
    const file_part *part = nullptr;
};

// Reads the file at `path` into `cloud`, placed as `place` says.
file_load load_into(const std::string &path, point_cloud &cloud, placement &place,
                    const file_load_options &options);

// The least and greatest record coordinates of the clouds; empty (the least infinite) when they
// have no points.
struct record_bounds {
    std::array<float, 3> lo{point_cloud::inf, point_cloud::inf, point_cloud::inf};
    std::array<float, 3> hi{-point_cloud::inf, -point_cloud::inf, -point_cloud::inf};
};
record_bounds bounds_of(const std::vector<point_cloud *> &clouds);
// Centres the clouds, placed alike (relative to one origin), on the box `all`, in double
// precision, and scales them so that its largest half-extent is `half_extent` scene units. With
// the bounds of more clouds than these, they are fitted exactly as they would be among all of
// them.
void fit_clouds_in(const std::vector<point_cloud *> &clouds, const record_bounds &all,
                   double half_extent);

// The first point with finite coordinates in the file at `path`, as the records of a cloud placed
// relative to its first point take it; none if it has none or cannot be read up to one.
std::optional<std::array<double, 3>> first_finite_point(const std::string &path);

// The placement that fits the box a header gives, in the file's coordinates, as `fit_clouds_in`
// would fit points filling it: centred, the largest half-extent `half_extent`.
placement placement_fitting(const header_box &box, double half_extent);
