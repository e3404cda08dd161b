// What a reader hands over: positions in double precision, so that coordinates far from the
// origin keep their detail until the caller decides how to centre them, and the attributes the
// file has. Readers know nothing of their caller; the caller implements `point_sink`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The most points a cloud may have: 4 GiB of voxel records.
inline constexpr std::uint64_t max_cloud_points = std::uint64_t(1) << 28;

// Which attributes the points of a file carry.
struct point_attributes {
    bool rgb = false;            // colour, as 0x00RRGGBB
    bool intensity = false;      // the file's own scale, kept as it is
    bool classification = false; // ASPRS class numbers, 0-255
};

// Points in columns, so that binary readers fill them column by column from whole blocks.
struct point_batch {
    static constexpr std::size_t capacity = 4096;
    std::size_t size = 0;
    double x[capacity], y[capacity], z[capacity];
    std::uint32_t rgb[capacity];
    float intensity[capacity];
    std::uint8_t classification[capacity];
};

class point_sink {
  public:
    virtual ~point_sink() = default;
    // Called once, before any point: at most `most_points` will follow. A non-empty return (not
    // enough memory, say) stops the reader, which reports it as its error.
    virtual std::string begin(std::uint64_t most_points, const point_attributes &attributes) = 0;
    // Points in file order; non-finite coordinates are passed on for the sink to count.
    virtual void add(const point_batch &batch) = 0;
    // Called before `begin` by a reader that decodes on every core itself: a sink that would
    // give the points a thread of its own had better not, since that thread would only take
    // turns with the decoders for the cores.
    virtual void source_uses_every_core() {}
};

// A reader's outcome: an empty error, or one line saying where and what went wrong ("line 7:
// ..." or "byte 1234: ..."), and warnings that did not stop it.
struct read_result {
    std::string error;
    std::vector<std::string> warnings;
};

// Point by point into batches, for the readers that parse one point at a time.
class point_writer {
  public:
    explicit point_writer(point_sink &sink)
        : sink_(sink), batch_(std::make_unique<point_batch>()) {}
    point_writer(const point_writer &) = delete;
    point_writer &operator=(const point_writer &) = delete;

    void add(double x, double y, double z, std::uint32_t rgb = 0, float intensity = 0,
             std::uint8_t classification = 0) {
        point_batch &b = *batch_;
        const std::size_t k = b.size;
        b.x[k] = x;
        b.y[k] = y;
        b.z[k] = z;
        b.rgb[k] = rgb;
        b.intensity[k] = intensity;
        b.classification[k] = classification;
        if (++b.size == point_batch::capacity) {
            flush();
        }
    }

    // Hands over what is pending; call once after the last point.
    void flush() {
        if (batch_->size > 0) {
            sink_.add(*batch_);
            flushed_ += batch_->size;
            batch_->size = 0;
        }
    }

    // Points handed over or pending.
    std::uint64_t count() const { return flushed_ + batch_->size; }

    point_batch &batch() { return *batch_; }

  private:
    point_sink &sink_;
    std::unique_ptr<point_batch> batch_;
    std::uint64_t flushed_ = 0;
};
