#include "app/startup_checks.hpp"

#include "app/frame_output.hpp"
#include "app/output_file.hpp"
#include "app/video_output.hpp"
#include "io/cores.hpp"
#include "io/formats.hpp"
#include "io/wording.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// Ranks drawing together draw whole frames; 0, or the exit status after reporting.
int check_budget(const options &opts, const cluster &all) {
    if (all.distributed() && opts.points_per_frame.how != budget::kind::unset &&
        opts.points_per_frame.how != budget::kind::all) {
        return usage_error("option --budget: ranks drawing together draw every point of every "
                           "frame; only --budget all is taken");
    }
    return 0;
}

// Raw frames are binary: on a terminal they would be noise that can leave it in a strange state.
// 0, or the exit status after reporting.
int check_raw(const options &opts) {
    if (opts.raw && isatty(STDOUT_FILENO) != 0) {
        return usage_error("option --raw writes binary frames to standard output: send it to a "
                           "file or a pipe, not a terminal");
    }
    return 0;
}

// The files --load names, a directory standing for the point cloud files in it; 0, or the exit
// status after reporting.
int expand_loads(const options &opts, std::vector<std::string> &files) {
    for (const std::string &path : opts.loads) {
        // A path that cannot be looked at (a parent we may not search, say) is taken as a file:
        // opening it then says why, in the one line every unreadable file gets.
        std::error_code unknown;
        if (!std::filesystem::is_directory(path, unknown)) {
            files.push_back(path);
            continue;
        }
        std::string error;
        const std::vector<std::string> in = point_files_in(path, error);
        if (!error.empty()) {
            std::fprintf(stderr, "voxel-demo: %s\n", error.c_str());
            return 1;
        }
        files.insert(files.end(), in.begin(), in.end());
    }
    return 0;
}

// The screenshot must not be a cloud it is made from, and must be writable; 0, or the exit
// status after reporting.
int check_screenshot(const options &opts, const std::vector<std::string> &files) {
    if (opts.screenshot.empty()) {
        return 0;
    }
    for (const std::string &file : files) {
        if (same_file(opts.screenshot, file)) {
            return usage_error("option --screenshot names the file given to --load, '" +
                               printable(file) + "'");
        }
    }
    if (auto why = check_output_path(opts.screenshot); !why.empty()) {
        return fail(screenshot_failure(opts), why);
    }
    return 0;
}

// A video --output writes may not be a loaded file or the screenshot, and its place must take it;
// 0, or the exit status after reporting.
int check_video(const options &opts, const std::vector<std::string> &files) {
    if (!video_available()) {
        return usage_error("option --output: this build has no video (it was built without "
                           "FFmpeg's libraries, or its video module is missing); write PNG "
                           "frames, as f_%04d.png");
    }
    for (const std::string &file : files) {
        if (same_file(opts.output, file)) {
            return usage_error("option --output names the file given to --load, '" +
                               printable(file) + "'");
        }
    }
    if (!opts.screenshot.empty() && same_file(opts.output, opts.screenshot)) {
        return usage_error("option --screenshot names the video of --output");
    }
    if (auto why = check_output_path(opts.output); !why.empty()) {
        return fail("cannot write the video '" + printable(opts.output) + "'", why);
    }
    return 0;
}

// No frame --output writes may be the loaded file or the screenshot, and the frames' place must
// take files; 0, or the exit status after reporting.
int check_frames(const options &opts, const std::vector<std::string> &files) {
    if (opts.output.empty()) {
        return 0;
    }
    if (video_name(opts.output)) {
        return check_video(opts, files);
    }
    const long frames = opts.turntable > 0 ? opts.turntable : opts.frames;
    for (const std::string &file : files) {
        if (const auto k = frame_naming(opts.output, frames, file)) {
            return usage_error("option --output would write frame " + std::to_string(*k) +
                               " over the file given to --load, '" + printable(file) + "'");
        }
    }
    if (!opts.screenshot.empty()) {
        if (const auto k = frame_naming(opts.output, frames, opts.screenshot)) {
            return usage_error("option --screenshot names frame " + std::to_string(*k) +
                               " of --output, '" + printable(opts.screenshot) + "'");
        }
    }
    // The first frame's name stands for them all: the pattern's directory is theirs.
    const std::string first = frame_file_name(opts.output, 0);
    if (auto why = check_output_path(first); !why.empty()) {
        return fail("cannot write frames to '" + printable(first) + "'", why);
    }
    return 0;
}

} // namespace

int fail(const std::string &what, const std::string &why) {
    std::fprintf(stderr, "voxel-demo: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "voxel-demo: %s\nTry 'voxel-demo --help' for the options.\n",
                 what.c_str());
    return 2;
}

std::string screenshot_failure(const options &opts) {
    return "cannot write screenshot '" + printable(opts.screenshot) + "'";
}

int check_startup(const options &opts, std::vector<std::string> &files, cluster &all) {
    if (int status = check_budget(opts, all); status != 0) {
        return status;
    }
    if (opts.one_frame_for_screenshot && all.leader()) {
        std::fputs("voxel-demo: --headless with --screenshot and no --frames: stopping after one "
                   "frame\n",
                   stderr);
    }
    if (int status = expand_loads(opts, files); status != 0) {
        return status;
    }
    if (int status = all.agree(all.leader() ? check_raw(opts) : 0); status != 0) {
        return status;
    }
    if (int status = all.agree(all.leader() ? check_screenshot(opts, files) : 0); status != 0) {
        return status;
    }
    return all.agree(all.leader() ? check_frames(opts, files) : 0);
}

void leave_output_to_leader(options &opts, const cluster &all) {
    if (all.leader()) {
        return;
    }
    opts.headless = true;
    opts.screenshot.clear();
    opts.output.clear();
    opts.raw = false;
    opts.benchmark = false;
}

int configure_renderer(const options &opts, renderer &r) {
    if (opts.simd) {
        r.set_simd_level(*opts.simd);
    }
    const int threads = opts.threads > 0 ? opts.threads : available_cores();
    // Unless told how many, the threads share a job only where it measures quicker.
    r.set_thread_use(opts.threads > 0 ? renderer::thread_use::all : renderer::thread_use::measured);
    try {
        r.set_threads(threads);
    } catch (const std::system_error &e) {
        return fail("cannot start " + plural(std::uint64_t(threads), "thread"), e.code().message());
    }
    return 0;
}
