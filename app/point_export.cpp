#include "app/point_export.hpp"

#include "app/output_file.hpp"
#include "app/screenshot.hpp"
#include "app/startup_checks.hpp"
#include "io/formats.hpp"
#include "io/las_writer.hpp"
#include "io/wording.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

bool asks_for_picture(const options &opts) {
    return !opts.screenshot.empty() || !opts.output.empty() || opts.raw;
}

int write_points(const options &opts, const std::vector<std::string> &files) {
    if (opts.write.empty()) {
        return 0;
    }
    std::string target = "cannot write '";
    target += printable(opts.write);
    target += '\'';
    for (const std::string &file : files) {
        if (same_file(opts.write, file)) {
            std::string what = "option --write names a file given to --load, '";
            what += printable(file);
            what += '\'';
            return usage_error(what);
        }
        const cloud_format *format = nullptr;
        if (std::string why = cloud_file_problem(file, format); !why.empty()) {
            return fail(target, why);
        }
        if (format == nullptr || (format->name != "LAS" && format->name != "LAZ")) {
            std::string why = "'";
            why += printable(file);
            why += "' is ";
            why += format != nullptr ? std::string(format->name) : "not a point cloud";
            why += ": only LAS and LAZ files are written so far";
            return fail(target, why);
        }
    }
    if (std::string why = check_output_path(opts.write); !why.empty()) {
        return fail(target, why);
    }
    las_write_options how;
    how.compressed = has_ending(opts.write, ".laz");
    how.software = std::string("voxel-demo ") + VOXEL_VERSION;
    how.threads = unsigned(std::max(0, opts.threads));
    if (std::string why = check_mergeable(files, how.compressed); !why.empty()) {
        return fail(target, why);
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t points = 0;
    const std::string why = write_file_atomically(
        opts.write, [&](std::FILE *out) { return write_las_records(files, how, out, &points); });
    if (!why.empty()) {
        return fail(target, why);
    }
    if (opts.benchmark) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "benchmark: wrote %s as %s in %.3f s: %.2f M points/s\n",
                     counted(points, "point").c_str(), how.compressed ? "LAZ" : "LAS", seconds,
                     seconds > 0 ? double(points) / seconds / 1e6 : 0.0);
    }
    return 0;
}
