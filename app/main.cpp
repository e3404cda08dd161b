// The demo: open the window, build the scene, then turn, draw, show, clear and count, frame after
// frame, printing the frame rate on every one.
#include "app/cluster.hpp"
#include "app/frame_loop.hpp"
#include "app/options.hpp"
#include "app/platform.hpp"
#include "app/point_export.hpp"
#include "app/scene_setup.hpp"
#include "app/startup_checks.hpp"
#include "render/renderer.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Whatever standard output still holds goes out now; a write that failed at any time is
// reported. 0, or the exit status after reporting.
int finish_stdout(int failed_errno) {
    if (std::fflush(stdout) != 0 && failed_errno == 0) {
        failed_errno = errno;
    }
    if (failed_errno == 0 && std::ferror(stdout)) {
        failed_errno = EIO;
    }
    return failed_errno == 0 ? 0
                             : fail("cannot write to standard output", std::strerror(failed_errno));
}

// What the run leaves once its frames are done: the benchmark's figures, the screenshot, the
// frames' and standard output's failures. The exit status, the leader's on every rank.
int report(const options &opts, const renderer &r, const loop_outcome &out, cluster &all) {
    if (opts.benchmark) {
        print_frame_figures(opts, r, out, all.ranks());
    }
    int status = 0;
    if (!opts.screenshot.empty()) {
        if (const std::string why = write_png_file(opts.screenshot, out.last_frame); !why.empty()) {
            status = fail(screenshot_failure(opts), why);
        }
    }
    if (!out.output_error.empty() && status == 0) {
        status = fail("--output", out.output_error);
    }
    if (int flushed = finish_stdout(out.stdout_errno); status == 0) {
        status = flushed;
    }
    // Interrupted: the shell's convention, 128 + the signal's number.
    return all.agree(stop_signal() != 0 ? 128 + stop_signal() : status);
}

int run(int argc, char **argv, cluster &all) {
    const auto start = std::chrono::steady_clock::now();
    const parse_result parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        return usage_error(parsed.error);
    }
    options opts = parsed.opts;
    if (opts.help || opts.version) {
        std::fputs((opts.help ? usage_text() : version_text()).c_str(), stdout);
        return finish_stdout(0);
    }
    std::vector<std::string> files;
    if (int status = check_startup(opts, files, all); status != 0) {
        return status;
    }
    leave_output_to_leader(opts, all);
    if (int status = all.agree(all.leader() ? write_points(opts, files) : 0); status != 0) {
        return status;
    }
    if (!opts.write.empty() && !asks_for_picture(opts)) {
        return 0; // the points were what was asked for
    }

    scene_setup setup(opts, files, start, all);
    if (int status = setup.prepare(); status != 0) {
        return status;
    }
    renderer &r = default_renderer();
    if (int status = all.settle(configure_renderer(opts, r)); status != 0) {
        return status;
    }
    install_stop_signals(); // before SDL starts, which then leaves these handlers in place
    if (int status = all.settle(open_screen(opts)); status != 0) {
        return status;
    }
    setup.build();

    const auto loop = std::make_unique<frame_loop>(opts, setup, r, all);
    const int status = loop->run();
    setup.stop_filling(); // the window closed before the clouds were whole
    return status != 0 ? status : report(opts, r, loop->outcome(), all);
}

} // namespace

extern "C" int SDL_main(int argc, char **argv) {
    attach_console_streams();
    const std::unique_ptr<cluster> all = join_cluster(argc, argv);
    try {
        return run(argc, argv, *all);
    } catch (const std::bad_alloc &) {
        std::fputs("voxel-demo: not enough memory\n", stderr);
        if (all->ranks() > 1) {
            all->abandon(1); // the other ranks may be waiting on this one
        }
        return 1;
    }
}
