#include "app/point_cloud.hpp"

#include "app/page_taker.hpp"
#include "io/formats.hpp"
#include "io/vector_clones.hpp"
#include "io/wording.hpp"
#include "render/voxel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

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
    if (progress_ != nullptr) {
        progress_->announced.store(most_points, std::memory_order_relaxed);
    }
    if (most_points >= 1 << 20) {
        pages_.start({{cloud_.records.data(), cloud_.records.capacity() * sizeof(float),
                       voxel_floats * sizeof(float)},
                      {cloud_.rgb.data(), cloud_.rgb.capacity() * sizeof(std::uint32_t), 4},
                      {cloud_.intensity.data(), cloud_.intensity.capacity() * sizeof(float), 4},
                      {cloud_.classification.data(), cloud_.classification.capacity(), 1}},
                     built_);
    }
    return {};
}

// The attributes of the points kept: the whole batch, or the points `which` lists.
void cloud_builder::append_attributes(const point_batch &b, const std::uint16_t *which,
                                      std::size_t kept) {
    const auto append = [&](auto &to, const auto *from) {
        if (which == nullptr) {
            to.insert(to.end(), from, from + kept);
            return;
        }
        for (std::size_t i = 0; i < kept; ++i) {
            to.push_back(from[which[i]]);
        }
    };
    if (attributes_.rgb) {
        append(cloud_.rgb, b.rgb);
    }
    if (attributes_.intensity) {
        append(cloud_.intensity, b.intensity);
    }
    if (attributes_.classification) {
        append(cloud_.classification, b.classification);
    }
}

namespace {

constexpr double largest_float = 3.4028234663852886e38;

bool finite_as_float(double x, double y, double z) {
    return std::fabs(x) <= largest_float && std::fabs(y) <= largest_float &&
           std::fabs(z) <= largest_float;
}

VOXEL_VECTOR_CLONES bool all_finite(const point_batch &b) {
    bool all = true;
    for (std::size_t k = 0; k < b.size; ++k) {
        all = all & finite_as_float(b.x[k], b.y[k], b.z[k]);
    }
    return all;
}

// Every point of a batch of finite points as a record placed relative to the origin and scaled,
// and the records' bounds; no branches, so a vector of points at a time.
VOXEL_VECTOR_CLONES void stage_all(const point_batch &b, const double *origin, double scale,
                                   bool rgb, float *staged, float *lo, float *hi, double *file_lo,
                                   double *file_hi) {
    const double *axes[3] = {b.x, b.y, b.z};
    for (int a = 0; a < 3; ++a) {
        float low = lo[a], high = hi[a];
        double file_low = file_lo[a], file_high = file_hi[a];
        const double *v = axes[a];
        for (std::size_t k = 0; k < b.size; ++k) {
            const float r = float((v[k] - origin[a]) * scale);
            staged[voxel_floats * k + std::size_t(a)] = r;
            low = r < low ? r : low;
            high = r > high ? r : high;
            file_low = v[k] < file_low ? v[k] : file_low;
            file_high = v[k] > file_high ? v[k] : file_high;
        }
        lo[a] = low;
        hi[a] = high;
        file_lo[a] = file_low;
        file_hi[a] = file_high;
    }
    for (std::size_t k = 0; k < b.size; ++k) {
        staged[voxel_floats * k + 3] = rgb ? float(b.rgb[k]) : colour_blue;
    }
}

// The points `which` lists, as `stage_all` does for all of them.
void stage_some(const point_batch &b, const std::uint16_t *which, std::size_t kept,
                const double *origin, double scale, bool rgb, float *staged, float *lo, float *hi,
                double *file_lo, double *file_hi) {
    for (std::size_t i = 0; i < kept; ++i) {
        const std::size_t k = which[i];
        float *r = staged + voxel_floats * i;
        const double p[3] = {b.x[k], b.y[k], b.z[k]};
        for (std::size_t a = 0; a < 3; ++a) {
            r[a] = float((p[a] - origin[a]) * scale);
            lo[a] = std::min(lo[a], r[a]);
            hi[a] = std::max(hi[a], r[a]);
            file_lo[a] = std::min(file_lo[a], p[a]);
            file_hi[a] = std::max(file_hi[a], p[a]);
        }
        r[3] = rgb ? float(b.rgb[k]) : colour_blue;
    }
}

} // namespace

void cloud_builder::check_box(const point_batch &b) {
    const double *axes[3] = {b.x, b.y, b.z};
    for (int a = 0; a < 3 && !outside_box_; ++a) {
        const double lo = box_->lo[a] - box_->tolerance, hi = box_->hi[a] + box_->tolerance;
        for (std::size_t k = 0; k < b.size; ++k) {
            // Not a number passes: such points are left out anyway.
            outside_box_ = outside_box_ || axes[a][k] < lo || axes[a][k] > hi;
        }
    }
}

void cloud_builder::add(const point_batch &b) {
    if (!error_.empty() || b.size == 0) {
        return;
    }
    if (place_.origin_from_first && !place_.origin_set) {
        for (std::size_t k = 0; k < b.size && !place_.origin_set; ++k) {
            if (finite_as_float(b.x[k], b.y[k], b.z[k])) {
                place_.origin = {b.x[k], b.y[k], b.z[k]};
                place_.origin_set = true;
            }
        }
    }
    if (box_ != nullptr && !outside_box_) {
        check_box(b);
    }
    cloud_.origin = place_.origin;
    // The batch's records built whole, then appended in one go: no element at a time. Which
    // points are kept is decided once, here, for the records and the attributes alike.
    alignas(64) float staged[point_batch::capacity * voxel_floats];
    static_assert(point_batch::capacity <= 65536, "indices of a batch fit in 16 bits");
    std::uint16_t which_kept[point_batch::capacity];
    const std::uint16_t *which = nullptr; // every point
    std::size_t kept = b.size;
    if (all_finite(b)) {
        stage_all(b, place_.origin.data(), place_.scale, attributes_.rgb, staged, cloud_.lo.data(),
                  cloud_.hi.data(), cloud_.file_lo.data(), cloud_.file_hi.data());
    } else {
        which = which_kept;
        kept = 0;
        for (std::size_t k = 0; k < b.size; ++k) {
            if (finite_as_float(b.x[k], b.y[k], b.z[k])) {
                which_kept[kept++] = std::uint16_t(k);
            }
        }
        stage_some(b, which, kept, place_.origin.data(), place_.scale, attributes_.rgb, staged,
                   cloud_.lo.data(), cloud_.hi.data(), cloud_.file_lo.data(),
                   cloud_.file_hi.data());
    }
    cloud_.non_finite += b.size - kept;
    for (std::size_t a = 0; a < 3; ++a) {
        if (!std::isfinite(cloud_.lo[a]) || !std::isfinite(cloud_.hi[a])) {
            if (kept > 0) {
                error_ = "the coordinates lie further apart than single precision can hold";
            }
            return;
        }
    }
    if (cloud_.size() + kept > most_points_) {
        error_ = "more points than the file announced";
        return;
    }
    cloud_.records.insert(cloud_.records.end(), staged, staged + voxel_floats * kept);
    append_attributes(b, which, kept);
    built_.store(cloud_.size(), std::memory_order_relaxed);
    if (progress_ != nullptr) {
        for (std::size_t a = 0; a < 3; ++a) {
            progress_->lo[a].store(cloud_.lo[a], std::memory_order_relaxed);
            progress_->hi[a].store(cloud_.hi[a], std::memory_order_relaxed);
        }
        progress_->ready.store(cloud_.size(), std::memory_order_release);
    }
}

namespace {

// Hands batches from the reading thread to a thread of its own that builds the records, so that
// reading and building, each as costly as the other for a large binary file, overlap. A small
// ring of batches between them; below a million points, no thread.
class building_thread final : public point_sink {
  public:
    explicit building_thread(point_sink &target) : target_(target) {}
    building_thread(const building_thread &) = delete;
    building_thread &operator=(const building_thread &) = delete;
    ~building_thread() { finish(); }

    void source_uses_every_core() override { inline_ = true; }

    std::string begin(std::uint64_t most_points, const point_attributes &attributes) override {
        attributes_ = attributes;
        std::string error = target_.begin(most_points, attributes);
        if (error.empty() && most_points >= (1u << 20) && !inline_) {
            try {
                ring_ = std::make_unique<point_batch[]>(slots);
                worker_ = std::thread([this] { build(); });
            } catch (const std::exception &) { // no thread or no memory to spare: build inline
                ring_.reset();
            }
        }
        return error;
    }

    void add(const point_batch &batch) override {
        if (!worker_.joinable()) {
            target_.add(batch);
            return;
        }
        const std::uint32_t n = handed_.load(std::memory_order_relaxed);
        for (std::uint32_t done = built_.load(std::memory_order_acquire); n - done == slots;) {
            built_.wait(done, std::memory_order_acquire);
            done = built_.load(std::memory_order_acquire);
        }
        copy(batch, ring_[n % slots]);
        handed_.store(n + 1, std::memory_order_release);
        handed_.notify_one();
    }

    // Waits until every batch handed over is built.
    void finish() {
        if (worker_.joinable()) {
            // In the same word the builder waits on, so it cannot miss it.
            handed_.fetch_or(closing, std::memory_order_release);
            handed_.notify_one();
            worker_.join();
        }
    }

  private:
    static constexpr std::uint32_t slots = 4;
    static constexpr std::uint32_t closing = 1u << 31; // in `handed_`: no more batches come

    void copy(const point_batch &from, point_batch &to) const {
        const std::size_t n = from.size;
        to.size = n;
        std::copy_n(from.x, n, to.x);
        std::copy_n(from.y, n, to.y);
        std::copy_n(from.z, n, to.z);
        if (attributes_.rgb) {
            std::copy_n(from.rgb, n, to.rgb);
        }
        if (attributes_.intensity) {
            std::copy_n(from.intensity, n, to.intensity);
        }
        if (attributes_.classification) {
            std::copy_n(from.classification, n, to.classification);
        }
    }

    void build() {
        for (std::uint32_t next = 0;; ++next) {
            std::uint32_t handed = handed_.load(std::memory_order_acquire);
            while ((handed & ~closing) == next) {
                if ((handed & closing) != 0) {
                    return;
                }
                handed_.wait(handed, std::memory_order_acquire);
                handed = handed_.load(std::memory_order_acquire);
            }
            target_.add(ring_[next % slots]);
            built_.store(next + 1, std::memory_order_release);
            built_.notify_one();
        }
    }

    point_sink &target_;
    point_attributes attributes_;
    std::unique_ptr<point_batch[]> ring_;
    std::thread worker_;
    std::atomic<std::uint32_t> handed_{0}, built_{0};
    bool inline_ = false; // the reader keeps every core busy: built on its threads
};

} // namespace

file_load load_into(const std::string &path, point_cloud &cloud, placement &place,
                    const file_load_options &options) {
    file_load out;
    cloud_builder builder(cloud, place, options.progress, options.box);
    building_thread building(builder);
    load_result loaded = load_point_cloud(path, building, options.stop, options.part);
    building.finish();
    out.warnings = std::move(loaded.warnings);
    out.outside_box = builder.outside_box();
    const std::string name = printable(path) + ": ";
    out.error = !loaded.error.empty()      ? loaded.error
                : !builder.error().empty() ? name + builder.error()
                                           : std::string();
    if (out.error.empty() && cloud.size() == 0 && options.part == nullptr) {
        out.empty = cloud.non_finite == 0;
        out.error = name + (out.empty ? holds_no_points : "no point has finite coordinates");
    }
    if (out.error.empty()) {
        out.up = loaded.format->up;
        if (cloud.non_finite > 0 && options.part == nullptr) {
            out.warnings.push_back(name + "warning: " + plural(cloud.non_finite, "point") +
                                   " with non-finite coordinates left out");
        }
    }
    return out;
}

namespace {

// Centred and scaled in double, rounded once.
VOXEL_VECTOR_CLONES void centre_and_scale(float *records, std::size_t n, const double *centre,
                                          double scale) {
    for (std::size_t i = 0; i < n; ++i) {
        float *r = records + voxel_floats * i;
        for (int k = 0; k < 3; ++k) {
            r[k] = float((double(r[k]) - centre[k]) * scale);
        }
    }
}

} // namespace

record_bounds bounds_of(const std::vector<point_cloud *> &clouds) {
    record_bounds b;
    for (const point_cloud *c : clouds) {
        for (std::size_t k = 0; c->size() > 0 && k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], c->lo[k]);
            b.hi[k] = std::max(b.hi[k], c->hi[k]);
        }
    }
    return b;
}

void fit_clouds_in(const std::vector<point_cloud *> &clouds, const record_bounds &all,
                   double half_extent) {
    const std::array<float, 3> &lo = all.lo, &hi = all.hi;
    if (!(lo[0] <= hi[0])) {
        return; // no points
    }
    double largest = 0, centre[3];
    for (std::size_t k = 0; k < 3; ++k) {
        largest = std::max(largest, (double(hi[k]) - lo[k]) / 2);
        centre[k] = (double(lo[k]) + hi[k]) / 2;
    }
    // In double: a cloud a few units of 1e-40 across has a scale beyond single precision.
    const double scale = largest > 0 ? half_extent / largest : 1.0;
    for (point_cloud *c : clouds) {
        const std::size_t n = c->size();
        for (std::size_t k = 0; k < 3; ++k) {
            c->origin[k] += centre[k];
        }
        // Two halves at once on a cloud large enough to be worth a thread.
        float *records = c->records.data();
        const std::size_t half = n >= (1u << 20) ? n / 2 : n;
        std::thread other;
        if (half < n) {
            try {
                other = std::thread(centre_and_scale, records + voxel_floats * half, n - half,
                                    centre, scale);
            } catch (const std::system_error &) {
            }
        }
        centre_and_scale(records, other.joinable() ? half : n, centre, scale);
        if (other.joinable()) {
            other.join();
        }
        const auto fitted = [&](float v, std::size_t k) {
            return float((double(v) - centre[k]) * scale);
        };
        for (std::size_t k = 0; n > 0 && k < 3; ++k) {
            c->lo[k] = fitted(c->lo[k], k);
            c->hi[k] = fitted(c->hi[k], k);
        }
    }
}

placement placement_fitting(const header_box &box, double half_extent) {
    placement p;
    double largest = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        largest = std::max(largest, (box.hi[k] - box.lo[k]) / 2);
        p.origin[k] = (box.lo[k] + box.hi[k]) / 2;
    }
    p.scale = largest > 0 ? half_extent / largest : 1.0;
    p.origin_set = true;
    return p;
}

namespace {

// Takes the first finite point it is given, then has the reading stop.
class first_point_sink final : public point_sink {
  public:
    std::string begin(std::uint64_t, const point_attributes &) override { return {}; }
    void add(const point_batch &b) override {
        for (std::size_t k = 0; k < b.size && !point; ++k) {
            if (finite_as_float(b.x[k], b.y[k], b.z[k])) {
                point = std::array<double, 3>{b.x[k], b.y[k], b.z[k]};
                stop.store(true, std::memory_order_relaxed);
            }
        }
    }
    std::optional<std::array<double, 3>> point;
    std::atomic<bool> stop{false};
};

} // namespace

std::optional<std::array<double, 3>> first_finite_point(const std::string &path) {
    first_point_sink sink;
    load_point_cloud(path, sink, &sink.stop); // the error of a reading stopped early is no error
    return sink.point;
}
