// The demo: open the window, build the scene, then turn, draw, show, clear and count, frame after
// frame, printing the frame rate on every one.
#include "fps.hpp"
#include "frame_output.hpp"
#include "frame_stats.hpp"
#include "input.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "renderer.hpp"
#include "scene.hpp"
#include "screenshot.hpp"
#include "voxel_rhino.hpp"
#include "wording.hpp"

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr double cloud_half_extent = 450.0; // like the built-in model

int fail(const std::string &what, const std::string &why) {
    std::fprintf(stderr, "voxel-demo: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

int usage_error(const std::string &what) {
    std::fprintf(stderr, "voxel-demo: %s\n%s", what.c_str(), usage_text().c_str());
    return 2;
}

std::string screenshot_name(const options &opts) {
    return "cannot write screenshot '" + printable(opts.screenshot) + "'";
}

// The renderer writes 32-bit words up to width x height x 4 bytes into the surface; refuse a
// surface that could not hold them rather than write past its end.
bool surface_fits_renderer(const SDL_Surface &surface, int width, int height) {
    return surface.format->BytesPerPixel == 4 && surface.w >= width && surface.h >= height &&
           surface.pitch >= width * 4;
}

// Black, ready for the next frame. SDL's own fill walks the surface a word at a time on this
// platform and costs more than drawing the cube, so a surface in ordinary memory is cleared with
// memset on every thread instead; one that SDL must manage (hardware, or locked) gets SDL's fill.
void clear_frame(renderer &r, SDL_Surface *surface) {
    if ((surface->flags & SDL_HWSURFACE) != 0 || SDL_MUSTLOCK(surface)) {
        SDL_FillRect(surface, nullptr, 0);
    } else {
        r.clear(screen_frame());
    }
}

// The screenshot must not be the cloud it is made from, and must be writable; 0, or the exit
// status after reporting.
int check_screenshot(const options &opts) {
    if (opts.screenshot.empty()) {
        return 0;
    }
    if (!opts.load.empty() && same_file(opts.screenshot, opts.load)) {
        return usage_error("option --screenshot names the file given to --load, '" +
                           printable(opts.load) + "'");
    }
    if (auto why = check_output_path(opts.screenshot); !why.empty()) {
        return fail(screenshot_name(opts), why);
    }
    return 0;
}

// No frame --output writes may be the loaded file or the screenshot, and the frames' place must
// take files; 0, or the exit status after reporting.
int check_frames(const options &opts) {
    if (opts.output.empty()) {
        return 0;
    }
    const long frames = opts.turntable > 0 ? opts.turntable : opts.frames;
    if (!opts.load.empty()) {
        if (const auto k = frame_naming(opts.output, frames, opts.load)) {
            return usage_error("option --output would write frame " + std::to_string(*k) +
                               " over the file given to --load, '" + printable(opts.load) + "'");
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

// Reads --load's file into the scene's cloud; 0, or the exit status after reporting.
int load_cloud_file(const options &opts, scene &s) {
    const auto start = std::chrono::steady_clock::now();
    cloud_load loaded = ::load_cloud(opts.load, opts.fit);
    for (const std::string &warning : loaded.warnings) {
        std::fprintf(stderr, "voxel-demo: %s\n", warning.c_str());
    }
    if (!loaded.error.empty()) {
        std::fprintf(stderr, "voxel-demo: %s\n", loaded.error.c_str());
        return 1;
    }
    if (opts.fit) {
        fit_cloud(loaded.cloud, cloud_half_extent);
    }
    if (opts.benchmark) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto bytes = double(std::filesystem::file_size(opts.load));
        std::fprintf(stderr, "benchmark: loaded %s in %.3f s: %.1f M points/s, %.0f MB/s\n",
                     plural(loaded.cloud.size(), "point").c_str(), seconds,
                     double(loaded.cloud.size()) / seconds / 1e6, bytes / seconds / 1e6);
    }
    s.cloud = std::move(loaded.cloud);
    s.up_axis = opts.up >= 0 ? opts.up : loaded.up - 'x';
    if (auto missing = missing_for(s.cloud, opts.colour); !missing.empty()) {
        std::fprintf(stderr, "voxel-demo: %s: --color %s needs what the file does not have: %s\n",
                     printable(opts.load).c_str(), colour_mode_name(opts.colour), missing.c_str());
        return 1;
    }
    return 0;
}

// Room for the cube, before the window opens; 0, or the exit status after reporting.
int reserve_cube(const options &opts, scene &s) {
    if (!opts.load.empty()) {
        return 0;
    }
    const std::uint64_t points =
        8ull * std::uint64_t(opts.cube_size) * opts.cube_size * opts.cube_size;
    try {
        s.cloud.records.assign(std::size_t(points) * voxel_floats, 0.0f);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "voxel-demo: %s\n",
                     not_enough_memory(points, points * voxel_floats * sizeof(float)).c_str());
        return 1;
    }
    s.up_axis = opts.up >= 0 ? opts.up : 1;
    return 0;
}

// Kernel and threads as asked; 0, or the exit status after reporting.
int configure_renderer(const options &opts, renderer &r) {
    if (opts.simd) {
        r.set_simd_level(*opts.simd);
    }
    const int threads =
        opts.threads > 0 ? opts.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    // Unless told how many, the threads share a piece of work only where it measures quicker.
    r.set_thread_use(opts.threads > 0 ? renderer::thread_use::all : renderer::thread_use::measured);
    try {
        r.set_threads(threads);
    } catch (const std::system_error &e) {
        return fail("cannot start " + plural(std::uint64_t(threads), "thread"), e.code().message());
    }
    return 0;
}

// The window may be resized by whoever looks at it; without one there is nobody to.
Uint32 video_flags(const options &opts) {
    return opts.headless ? SDL_HWSURFACE : SDL_HWSURFACE | SDL_RESIZABLE;
}

// `screen` as a window (or, headless, a surface) of width x height 32-bit pixels; 0, or the exit
// status after reporting.
int set_video_mode(const options &opts, int width, int height) {
    screen = SDL_SetVideoMode(width, height, screen_bpp, video_flags(opts));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (screen == nullptr) {
        const std::string why = SDL_GetError();
        return opts.headless
                   ? fail("cannot set the " + size + "x32 video mode", why)
                   : fail("cannot open a window", why + "; use --headless to run without one");
    }
    if (!surface_fits_renderer(*screen, width, height)) {
        return fail("cannot draw", "the display surface is not " + size + " with 32-bit pixels");
    }
    return 0;
}

// SDL video and the window in `screen`; 0, or the exit status after reporting.
int open_screen(const options &opts) {
    // putenv keeps the string itself.
    static std::string driver;
    if (opts.headless) {
        driver = "SDL_VIDEODRIVER=dummy";
    } else if (std::getenv("SDL_VIDEODRIVER") == nullptr && window_video_driver() != nullptr) {
        driver = std::string("SDL_VIDEODRIVER=") + window_video_driver();
    }
    if (!driver.empty()) {
        SDL_putenv(driver.data());
    }
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        return opts.headless
                   ? fail("cannot start SDL video", SDL_GetError())
                   : fail("cannot open a window",
                          std::string(SDL_GetError()) + "; use --headless to run without one");
    }
    std::atexit(SDL_Quit);
    if (int status = set_video_mode(opts, opts.width, opts.height); status != 0) {
        return status;
    }
    if (opts.headless) {
        // Without a window SDL paints its own arrow cursor into the surface; nobody points at it.
        SDL_ShowCursor(SDL_DISABLE);
    }
    return 0;
}

// The cube (unless a cloud took its place), the axes and the scaled model; angles at rest.
void build_scene(const options &opts, scene &s) {
    if (opts.load.empty()) {
        make_voxel_cube(s.cloud.records.data(), float(opts.cube_size));
    }
    if (opts.colour != colour_mode::rgb) {
        colour_scene(s, opts.colour);
    }
    make_repere(s.repere.data());
    scale_object(voxel_rhino, size_object, rhino_scale);
    rotation_z = 0.0f;
    rotation_y = 0.0f;
    rotation_x = 0.0f;
}

struct loop_outcome {
    frame_copy last_frame; // empty unless asked for
    frame_times times;
    long points = 0;          // drawn in the last frame
    int stdout_errno = 0;     // the first failed write to standard output
    std::string output_error; // the first frame that could not be written
};

// What keys asked for since the last frame.
void apply_requests(scene &s, scene_view &view) {
    if (view.next_colour) {
        view.colour = next_colour_mode(s.cloud, view.colour);
        colour_scene(s, view.colour);
        view.next_colour = false;
    }
    if (view.fit_requested) {
        const box b = cloud_box(s);
        fit_box(view.cam, b.lo, b.hi, screen_frame().perspective_of());
        view.fit_requested = false;
    }
    if (view.help_requested) {
        std::fputs(key_help(), stderr);
        view.help_requested = false;
    }
}

// The window took the size its user gave it, even and within the limits, at once; the camera
// stays as it was. 0, or the exit status after reporting.
int follow_resize(const options &opts, scene_view &view, depth_plane &depth) {
    if (!view.resize_to) {
        return 0;
    }
    const auto even = [](int v, int lo, int hi) { return std::clamp(v, lo, hi) / 2 * 2; };
    const int width = even(view.resize_to->first, min_picture_side, max_picture_width);
    const int height = even(view.resize_to->second, min_picture_side, max_picture_height);
    view.resize_to.reset();
    if (width == screen->w && height == screen->h) {
        return 0;
    }
    if (int status = set_video_mode(opts, width, height); status != 0) {
        return status;
    }
    depth.fit(screen_frame());
    return 0;
}

// The view of frame `frame` (from 1): the turntable's step, the camera turning on, or the
// rotation angles moving a degree each, as they always have.
void move_view(const options &opts, const scene &s, scene_view &view, long frame) {
    if (opts.turntable > 0) {
        view.cam = *view.start;
        turn_about_axis(view.cam, s.up_axis, double(frame - 1) * 360.0 / double(opts.turntable));
    } else if (!view.paused && view.camera_on) {
        turn_one_frame(view.cam);
    } else if (!view.paused) {
        rotation_x -= 1.0f;
        rotation_z += 1.0f;
    }
    reset_phi();
}

// Where the frame goes beyond the window, once drawn: the numbered PNGs, the raw stream, a
// picture asked for with P.
void send_frame(const options &opts, scene_view &view, long frame, png_writers *writers,
                loop_outcome &out) {
    if (writers != nullptr) {
        writers->submit(capture_surface(*screen, screen->w, screen->h),
                        frame_file_name(opts.output, frame - 1));
        if (out.output_error.empty()) {
            out.output_error = writers->failure();
        }
    }
    if (opts.raw && out.stdout_errno == 0 &&
        !write_raw_frame(1, static_cast<const unsigned char *>(screen->pixels), screen->pitch,
                         screen->w, screen->h)) {
        out.stdout_errno = errno;
    }
    if (view.save_requested) {
        view.save_requested = false;
        std::string written;
        const std::string why =
            save_numbered_picture(".", capture_surface(*screen, screen->w, screen->h), written);
        std::fprintf(stderr, "voxel-demo: %s\n",
                     why.empty() ? ("saved " + written).c_str()
                                 : ("cannot save the frame: " + why).c_str());
    }
}

// The view the program starts from: the turning angles, or a named view (a turntable's start)
// fitted to the cloud.
scene_view starting_view(const options &opts, const scene &s) {
    scene_view view;
    view.order = opts.objects;
    view.mode = opts.mode;
    view.colour = opts.colour;
    if (!opts.view.empty() || opts.turntable > 0) {
        // A named view keeps still, unless it is a turntable's start.
        view.start = named_view(opts.view.empty() ? "iso" : opts.view, s.up_axis);
        const box b = cloud_box(s);
        fit_box(*view.start, b.lo, b.hi, screen_frame().perspective_of());
        view.cam = *view.start;
        view.camera_on = view.paused = true;
    }
    return view;
}

// Turn, draw, show, clear, count and print, until the window closes, --frames or the turntable
// is done, a stop signal arrives, or standard output or an output file fails. 0, or the exit
// status of what stopped it.
int run_frames(const options &opts, renderer &r, scene &s, bool keep_last_frame,
               loop_outcome &out) {
    fps_counter counter;
    start_fps(counter, SDL_GetTicks());
    scene_view view = starting_view(opts, s);
    depth_plane depth(screen_frame()); // so that D can switch depth on at any frame
    std::unique_ptr<png_writers> writers;
    if (!opts.output.empty()) {
        writers = std::make_unique<png_writers>(std::max(1u, std::thread::hardware_concurrency()));
        if (!opts.load.empty()) {
            writers->keep(opts.load);
        }
    }
    const long total = opts.turntable > 0 ? opts.turntable : opts.frames;
    progress_line progress(!opts.output.empty() || opts.raw ? total : 0);
    auto frame_start = std::chrono::steady_clock::now();
    for (long frame = 1;; ++frame) {
        const bool last = handle_events(view) || frame == total || stop_signal() != 0 ||
                          out.stdout_errno != 0 || !out.output_error.empty();
        if (int status = follow_resize(opts, view, depth); status != 0) {
            return status;
        }
        apply_requests(s, view);
        move_view(opts, s, view, frame);

        const bool locked = SDL_MUSTLOCK(screen) != 0 && SDL_LockSurface(screen) == 0;
        render_device device;
        device.target = screen_frame(); // a locked surface's memory may move between locks
        device.target.depth = &depth;
        device.eye = view.camera_on ? view_of(view.cam)
                                    : view_from_angles(rotation_x, rotation_y, rotation_z);
        device.mode = view.mode;
        out.points = draw_scene(r, s, view, device, opts.plain);
        if (last && keep_last_frame) {
            out.last_frame = capture_surface(*screen, screen->w, screen->h);
        }
        send_frame(opts, view, frame, writers.get(), out);
        if (locked) {
            SDL_UnlockSurface(screen);
        }
        SDL_Flip(screen);
        clear_frame(r, screen);

        calculate_fps(counter, SDL_GetTicks);
        // With --raw, standard output carries frames and nothing else.
        if (!opts.raw && std::printf("FPS = %d\n", counter.fps) < 0 && out.stdout_errno == 0) {
            out.stdout_errno = errno;
        }
        if (opts.benchmark) {
            const auto now = std::chrono::steady_clock::now();
            out.times.add(std::chrono::duration<double, std::milli>(now - frame_start).count());
            frame_start = now;
        }
        progress.frame_done(frame);
        if (last) {
            progress.finish();
            if (writers && out.output_error.empty()) {
                out.output_error = writers->finish();
            }
            return 0;
        }
    }
}

int save_screenshot(const options &opts, const frame_copy &frame) {
    const std::string why = write_png_file(opts.screenshot, frame);
    return why.empty() ? 0 : fail(screenshot_name(opts), why);
}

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

int run(int argc, char **argv) {
    const parse_result parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        return usage_error(parsed.error);
    }
    const options &opts = parsed.opts;
    if (opts.help) {
        std::fputs(usage_text().c_str(), stdout);
        return finish_stdout(0);
    }
    if (int status = check_screenshot(opts); status != 0) {
        return status;
    }
    if (int status = check_frames(opts); status != 0) {
        return status;
    }
    const auto s = std::make_unique<scene>();
    // The cloud is read before the window opens: a bad file is reported without a flash.
    if (int status = opts.load.empty() ? 0 : load_cloud_file(opts, *s); status != 0) {
        return status;
    }
    if (int status = reserve_cube(opts, *s); status != 0) {
        return status;
    }
    renderer &r = default_renderer();
    if (int status = configure_renderer(opts, r); status != 0) {
        return status;
    }
    // Before SDL starts, which then leaves these handlers in place.
    install_stop_signals();
    if (int status = open_screen(opts); status != 0) {
        return status;
    }
    build_scene(opts, *s);

    const auto out = std::make_unique<loop_outcome>();
    if (int status = run_frames(opts, r, *s, !opts.screenshot.empty(), *out); status != 0) {
        return status;
    }

    if (opts.benchmark) {
        const char *kernel = opts.plain ? "plain" : simd_level_name(r.simd());
        std::fprintf(stderr, "%s\n",
                     benchmark_line(out->times.frames(), out->points, opts.plain ? 1 : r.threads(),
                                    kernel, out->times.summary())
                         .c_str());
        const wait_stats w = r.waits();
        std::fprintf(
            stderr, "%s\n",
            thread_waits_line(w.jobs, w.shared_jobs, w.jobs_waited, double(w.waited_ns) / 1e6)
                .c_str());
    }
    int status = opts.screenshot.empty() ? 0 : save_screenshot(opts, out->last_frame);
    if (!out->output_error.empty() && status == 0) {
        status = fail("--output", out->output_error);
    }
    if (int written = finish_stdout(out->stdout_errno); status == 0) {
        status = written;
    }
    // Interrupted: the shell's convention, 128 + the signal's number.
    return stop_signal() != 0 ? 128 + stop_signal() : status;
}

} // namespace

extern "C" int SDL_main(int argc, char **argv) {
    attach_console_streams();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("voxel-demo: not enough memory\n", stderr);
        return 1;
    }
}
