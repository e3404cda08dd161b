/*
 * Writes the --write file: inputs must be all LAS or LAZ, whose records `write_las_records` copies
 * through, or none, whose points `write_las_points` lays out anew. For the second kind the box
 * must be known first, so a `bounds_sink` pass over the files finds it and whether colours occur,
 * `las_layout_for` turns that into a layout, and a second pass through `read_each` feeds the
 * writer; with no files the demo cube is handed over slab by slab instead, its box computed from
 * its size. The output goes through `write_file_atomically`, with a progress line and an optional
 * benchmark line on stderr.
 */
#include "app/point_export.hpp"

#include "app/frame_output.hpp"
#include "app/output_file.hpp"
#include "app/screenshot.hpp"
#include "app/startup_checks.hpp"
#include "io/formats.hpp"
#include "io/las_writer.hpp"
#include "io/wording.hpp"
#include "render/voxel.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

// Decided by the format's name alone; a null format counts as neither.
bool las_or_laz(const cloud_format *format) {
    return format != nullptr && (format->name == "LAS" || format->name == "LAZ");
}

// The box of the points handed over, and whether any carried colours.
class bounds_sink final : public point_sink {
  public:
    // Colours stick across files: once any file announces rgb, the layout gets a colour field for
    // every point written. The count is ignored and an empty return means no error.
    std::string begin(std::uint64_t, const point_attributes &a) override {
        colours = colours || a.rgb;
        return {};
    }
    // Each axis is bounded on its own, so a point with a NaN y still widens x and z; if no finite
    // value arrives, lo stays +inf and hi -inf.
    void add(const point_batch &b) override {
        for (std::size_t i = 0; i < b.size; ++i) {
            const double v[3] = {b.x[i], b.y[i], b.z[i]};
            for (std::size_t k = 0; k < 3; ++k) {
                if (std::isfinite(v[k])) {
                    lo[k] = std::min(lo[k], v[k]);
                    hi[k] = std::max(hi[k], v[k]);
                }
            }
        }
    }

    static constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    bool colours = false;
};

// Every file's points into `sink`, one after another; empty, or the first file's failure.
std::string read_each(const std::vector<std::string> &files, point_sink &sink) {
    // Stops at the first failure, so later files are not read; the message is the quoted printable
    // name, then the loader's error.
    for (const std::string &file : files) {
        const load_result r = load_point_cloud(file, sink);
        if (!r.error.empty()) {
            std::string why = "'";
            why += printable(file);
            why += "': ";
            why += r.error;
            return why;
        }
    }
    return {};
}

// The demo's cube of half-extent `size`, slab by slab, as points.
std::string hand_over_cube(int size, point_sink &sink) {
    // The cube has 2*size slabs of 2*size by 2*size points: size 3 gives side 6 and 216 points
    // announced to `begin`, whose return is not checked.
    const auto side = std::size_t(2 * size);
    std::vector<float> slab(side * side * voxel_floats);
    auto batch = std::make_unique<point_batch>();
    sink.begin(std::uint64_t(side) * side * side, {true, false, false});
    for (int s = 0; s < 2 * size; ++s) {
        // Only slab s goes into the buffer, as records of `voxel_floats` floats; the colour float
        // is turned back into an integer.
        make_voxel_cube_slabs(slab.data(), float(size), s, s + 1, s);
        for (std::size_t i = 0; i < side * side; ++i) {
            const float *v = slab.data() + i * voxel_floats;
            point_batch &b = *batch;
            b.x[b.size] = v[0];
            b.y[b.size] = v[1];
            b.z[b.size] = v[2];
            b.rgb[b.size] = std::uint32_t(v[3]);
            b.intensity[b.size] = 0;
            b.classification[b.size] = 0;
            // A full batch is handed over and reused from index 0; the remainder is flushed after
            // the last slab, and an empty batch is never added.
            if (++b.size == point_batch::capacity) {
                sink.add(b);
                b.size = 0;
            }
        }
    }
    if (batch->size > 0) {
        sink.add(*batch);
    }
    return {};
}

// Which files are LAS or LAZ, all or none; empty, or why they cannot be written together.
std::string check_inputs(const std::vector<std::string> &files, bool &records) {
    // `kept` counts LAS and LAZ inputs; the first file with a problem ends the check with its
    // reason.
    std::size_t kept = 0;
    for (const std::string &file : files) {
        const cloud_format *format = nullptr;
        if (std::string why = cloud_file_problem(file, format); !why.empty()) {
            return why;
        }
        kept += las_or_laz(format);
    }
    // With no files `records` stays false, so the cube takes the laid-out path.
    records = kept > 0;
    if (kept > 0 && kept < files.size()) {
        return "LAS or LAZ files and files of other formats are not written together: their "
               "records are kept byte for byte, the others' points laid out anew";
    }
    return {};
}

// Half of the machine's memory: what a COPC's points may take by default.
std::uint64_t half_of_memory() {
    // Physical pages times page size, halved: 4,194,304 pages of 4096 bytes give 8 GiB. Returns 0
    // when sysconf cannot tell.
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) / 2 : 0;
}

} // namespace

bool asks_for_picture(const options &opts) {
    return !opts.screenshot.empty() || !opts.output.empty() || opts.raw;
}

int write_points(const options &opts, const std::vector<std::string> &files) {
    // No --write means nothing to do and status 0.
    if (opts.write.empty()) {
        return 0;
    }
    std::string target = "cannot write '";
    target += printable(opts.write);
    target += '\'';
    // Writing over an input is a usage error, found before any format is checked.
    for (const std::string &file : files) {
        if (same_file(opts.write, file)) {
            std::string what = "option --write names a file given to --load, '";
            what += printable(file);
            what += '\'';
            return usage_error(what);
        }
    }
    bool records = false;
    if (std::string why = check_inputs(files, records); !why.empty()) {
        return fail(target, why);
    }
    if (std::string why = check_output_path(opts.write); !why.empty()) {
        return fail(target, why);
    }
    las_write_options how;
    // ".copc.laz" also ends in ".laz", so a COPC output is always compressed too.
    how.compressed = has_ending(opts.write, ".laz");
    how.copc = has_ending(opts.write, ".copc.laz");
    // --memory, when given, bounds what a COPC's points may take; otherwise half the machine's
    // memory, or 0 when it cannot be measured.
    how.memory = opts.memory > 0 ? opts.memory : half_of_memory();
    progress_line progress(0, progress_line::unit::points);
    how.progress = [&](std::uint64_t done, std::uint64_t total) {
        progress.points_done(done, total);
    };
    if (files.empty()) {
        // The cube's (2*size)^3 points, written as 8*size^3: size 3 expects 216.
        how.expected = std::uint64_t(8) * std::uint64_t(opts.cube_size) *
                       std::uint64_t(opts.cube_size) * std::uint64_t(opts.cube_size);
    }
    how.software = std::string("voxel-demo ") + VOXEL_VERSION;
    // A negative thread count becomes 0.
    how.threads = unsigned(std::max(0, opts.threads));
    if (records) {
        // Only record copying needs the files to be mergeable.
        if (std::string why = check_mergeable(files, how.compressed); !why.empty()) {
            return fail(target, why);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t points = 0;
    std::string why;
    if (records) {
        why = write_file_atomically(opts.write, [&](std::FILE *out) {
            return write_las_records(files, how, out, &points);
        });
    } else {
        // Other formats are read twice: once for the box that sets the scale, once to write.
        // The cube's box is known.
        las_point_layout layout;
        if (files.empty()) {
            // Every axis is taken to span 20*(1-size) to 20*size: size 3 gives -40 to 60, with
            // colours.
            const double far = 20.0 * opts.cube_size, near = 20.0 * (1 - opts.cube_size);
            layout = las_layout_for({near, near, near}, {far, far, far}, true);
        } else {
            bounds_sink box;
            // A failed first pass leaves `why` set, so the write below is skipped and no output is
            // made.
            if (why = read_each(files, box); why.empty()) {
                layout = las_layout_for(box.lo, box.hi, box.colours);
            }
        }
        if (why.empty()) {
            why = write_file_atomically(opts.write, [&](std::FILE *out) {
                return write_las_points(
                    layout,
                    [&](point_sink &sink) {
                        // The second pass reads the same files again; their points must still lie
                        // in the box the first pass found.
                        return files.empty() ? hand_over_cube(opts.cube_size, sink)
                                             : read_each(files, sink);
                    },
                    how, out, &points);
            });
        }
    }
    if (why.empty()) {
        // Shown whole even when the writer's callbacks never reached the total.
        progress.points_done(points, points); // the whole count, however quick it was
    }
    // Finished before any failure is reported, so the progress line ends first.
    progress.finish();
    if (!why.empty()) {
        return fail(target, why);
    }
    if (opts.benchmark) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The rate is points per second in millions, 0 when no measurable time passed.
        std::fprintf(stderr, "benchmark: wrote %s as %s in %.3f s: %.2f M points/s\n",
                     counted(points, "point").c_str(),
                     how.copc         ? "COPC"
                     : how.compressed ? "LAZ"
                                      : "LAS",
                     seconds, seconds > 0 ? double(points) / seconds / 1e6 : 0.0);
    }
    return 0;
}
