#include "app/frame_loop.hpp"

#include "app/framing.hpp"
#include "app/input.hpp"
#include "app/platform.hpp"
#include "app/startup_checks.hpp"
#include "app/video_output.hpp"
#include "io/cores.hpp"
#include "io/wording.hpp"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The renderer writes 32-bit words up to width x height x 4 bytes into the surface; refuse a
// surface that could not hold them rather than write past its end.
bool surface_fits_renderer(const SDL_Surface &surface, int width, int height) {
    return surface.format->BytesPerPixel == 4 && surface.w >= width && surface.h >= height &&
           surface.pitch >= width * 4;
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

// Black, ready for a frame. SDL's own fill walks the surface a word at a time on this
// platform and costs more than drawing the cube, so a surface in ordinary memory is cleared with
// memset on every thread instead; one that SDL must manage (hardware, or locked) gets SDL's fill.
void clear_frame(renderer &r, SDL_Surface *surface) {
    if ((surface->flags & SDL_HWSURFACE) != 0 || SDL_MUSTLOCK(surface)) {
        SDL_FillRect(surface, nullptr, 0);
    } else {
        r.clear(screen_frame());
    }
}

// Whether two cameras frame alike, however they are turned: the same zoom and pan.
bool same_framing(const camera &a, const camera &b) {
    return a.zoom == b.zoom && a.pan_x == b.pan_x && a.pan_y == b.pan_y;
}

// The camera framed as `fitted` is, turned as it was.
void take_framing(camera &c, const camera &fitted) {
    c.zoom = fitted.zoom;
    c.pan_x = fitted.pan_x;
    c.pan_y = fitted.pan_y;
}

// The points a frame may draw: as asked, or `all` for a script and `auto` for a window. Ranks
// drawing together draw whole frames.
budget frame_budget(const options &opts, const cluster &all) {
    if (all.distributed()) {
        return {budget::kind::all, 0};
    }
    if (opts.points_per_frame.how != budget::kind::unset) {
        return opts.points_per_frame;
    }
    return {scripted(opts) ? budget::kind::all : budget::kind::automatic, 0};
}

// The PNG writers of --output, which never write over a file the cloud came from; none without it.
std::unique_ptr<png_writers> frame_writers(const options &opts,
                                           const std::vector<std::string> &files) {
    if (opts.output.empty() || video_name(opts.output)) {
        return nullptr;
    }
    auto writers = std::make_unique<png_writers>(unsigned(available_cores()));
    for (const std::string &file : files) {
        writers->keep(file);
    }
    return writers;
}

// Waits, using no processor, until an event comes or a stop signal arrives: nothing on the
// screen would change meanwhile.
void wait_for_event() {
    while (SDL_PollEvent(nullptr) == 0 && stop_signal() == 0) {
        SDL_Delay(10);
    }
}

// The benchmark's lines on a cloud drawn a part at a time: how soon a picture came, how soon it
// became whole, and how much of the whole picture the frames showed while the camera moved.
void print_progressive_figures(const loop_outcome &out) {
    if (out.first_picture >= 0) {
        std::fprintf(stderr, "benchmark: first picture after %.3f s\n", out.first_picture);
    }
    if (out.became_whole >= 0) {
        std::fprintf(stderr, "benchmark: the picture was whole %.3f s after it last started over\n",
                     out.became_whole);
    }
    if (!out.coverage.empty()) {
        std::vector<double> sorted = out.coverage;
        std::sort(sorted.begin(), sorted.end());
        std::fprintf(stderr,
                     "benchmark: frames while moving showed %.1f %% of the whole picture "
                     "(median of %zu, lowest %.1f %%)\n",
                     100 * sorted[sorted.size() / 2], sorted.size(), 100 * sorted.front());
    }
}

} // namespace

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

void print_frame_figures(const options &opts, const renderer &r, const loop_outcome &out,
                         int ranks) {
    const char *kernel = opts.plain ? "plain" : simd_level_name(r.simd());
    std::fprintf(stderr, "%s\n",
                 benchmark_line(out.times.frames(), out.points, opts.plain ? 1 : r.threads(),
                                kernel, out.times.summary())
                     .c_str());
    const wait_stats w = r.waits();
    std::fprintf(stderr, "%s\n",
                 thread_waits_line(w.jobs, w.shared_jobs, w.jobs_waited, double(w.waited_ns) / 1e6,
                                   w.ticks_let_pass)
                     .c_str());
    print_progressive_figures(out);
    if (out.exported >= 0 && out.times.frames() > 0) {
        std::fprintf(stderr,
                     "benchmark: wrote %ld frames as %s in %.3f s: %.2f ms a frame, drawing, "
                     "encoding and writing included\n",
                     long(out.times.frames()), video_name(opts.output) ? "a video" : "PNGs",
                     out.exported, 1000 * out.exported / double(out.times.frames()));
    }
    if (out.combining.frames() > 0) {
        const frame_summary c = out.combining.summary();
        std::fprintf(stderr,
                     "benchmark: %d ranks combined their frames in a median %.3f ms, 90th "
                     "percentile %.3f ms\n",
                     ranks, c.median_ms, c.p90_ms);
    }
}

frame_loop::frame_loop(const options &opts, scene_setup &setup, renderer &r, cluster &all)
    : opts_(opts), setup_(setup), s_(setup.drawn()), r_(r), all_(all),
      view_(starting_view(opts, s_, screen_frame().perspective_of())),
      painter_(frame_budget(opts, all)), coloured_(opts.colour),
      filling_(setup.filling() != nullptr && !setup.filling()->finished()),
      complete_(setup.filling() == nullptr), depth_(screen_frame()),
      writers_(frame_writers(opts, setup.files())),
      total_(opts.turntable > 0 ? opts.turntable : opts.frames),
      progress_(!opts.output.empty() || opts.raw ? total_ : 0),
      frame_start_(std::chrono::steady_clock::now()), resting_since_(frame_start_),
      turned_at_(frame_start_), due_(frame_start_), up_(s_.up_axis) {
    view_.colour = coloured_ = setup.colour();
    start_fps(counter_, SDL_GetTicks());
    show_title();
}

// The title, set only when it changes: a window manager redraws its frame for each.
void frame_loop::show_title() {
    const std::string title =
        window_title(opts_.loads, filling_ ? std::nullopt : std::optional(cloud_points(s_)),
                     view_.colour, filling_ ? setup_.filling()->arrived() : 1.0);
    if (title != title_) {
        SDL_WM_SetCaption(title.c_str(), nullptr);
        title_ = title;
    }
}

// The video --output names, opened before the first frame, at the picture's size; 0, or the exit
// status after reporting.
int frame_loop::open_video_output() {
    if (opts_.output.empty() || !video_name(opts_.output)) {
        return 0;
    }
    std::string why;
    video_ = open_video(opts_.output, {screen->w, screen->h, opts_.fps, opts_.quality}, why);
    return video_ ? 0 : fail("cannot write the video '" + printable(opts_.output) + "'", why);
}

int frame_loop::run() {
    if (int status = open_video_output(); status != 0) {
        return status;
    }
    first_frame_ = std::chrono::steady_clock::now();
    for (frame_ = 1;; ++frame_) {
        wait_while_still();
        last_ = ends_here();
        if (int status = resize(); status != 0) {
            if (all_.ranks() > 1) {
                all_.abandon(status); // the other ranks wait for this frame
            }
            return status;
        }
        if (int status = complete_scene(); status != 0) {
            return status;
        }
        apply_requests();
        move();
        agree();
        recolour();
        draw();
        send();
        present();
        count();
        pace();
        if (last_) {
            finish();
            return 0;
        }
    }
}

// A window whose last frame is the whole picture, and still, has nothing left to draw: it waits
// for something to happen, however that frame was drawn.
void frame_loop::wait_while_still() {
    if (!scripted(opts_) && !opts_.headless && still_) {
        wait_for_event();
    }
}

// Whether this frame is the last: asked for, counted, or something failed. Each P pressed since
// the last frame saves that frame, as the screen shows it, before later events change anything.
bool frame_loop::ends_here() {
    return handle_events(view_, [this] { save_picture(); }) || frame_ == total_ ||
           stop_signal() != 0 || out_.stdout_errno != 0 || !out_.output_error.empty();
}

// P: the frame on the screen, the last one drawn (the next clears it only as it starts).
void frame_loop::save_picture() {
    const bool locked = SDL_MUSTLOCK(screen) != 0 && SDL_LockSurface(screen) == 0;
    const frame_copy shown = capture_surface(*screen, screen->w, screen->h);
    if (locked) {
        SDL_UnlockSurface(screen);
    }
    std::string written;
    const std::string why = save_numbered_picture(".", shown, written);
    std::fprintf(stderr, "voxel-demo: %s\n",
                 why.empty() ? ("saved " + written).c_str()
                             : ("cannot save the frame: " + why).c_str());
}

// The window took the size its user gave it, even and within the limits, at once; the camera
// stays as it was. 0, or the exit status after reporting.
int frame_loop::resize() {
    if (!view_.resize_to) {
        return 0;
    }
    if (video_) {
        view_.resize_to.reset(); // a video's frames keep the size it was opened at
        return 0;
    }
    const auto even = [](int v, int lo, int hi) { return std::clamp(v, lo, hi) / 2 * 2; };
    const int width = even(view_.resize_to->first, min_picture_side, max_picture_width);
    const int height = even(view_.resize_to->second, min_picture_side, max_picture_height);
    view_.resize_to.reset();
    if (width == screen->w && height == screen->h) {
        return 0;
    }
    if (int status = set_video_mode(opts_, width, height); status != 0) {
        return status;
    }
    depth_.fit(screen_frame());
    sample_on_demand sample(s_);
    fit_point_size(view_, sample, screen_frame().perspective_of());
    return 0;
}

// Clouds that have just become whole are completed, and the picture starts over with them.
int frame_loop::complete_scene() {
    if (complete_) {
        return 0;
    }
    if (!setup_.filling()->finished()) {
        show_title();
        // A preview gives way to the records as they begin: the picture starts over with them.
        const bool previewing_now = previewing(s_);
        if (previewed_ && !previewing_now) {
            painter_.restart();
        }
        previewed_ = previewed_ || previewing_now;
        follow_filling();
        return 0;
    }
    if (int status = setup_.complete(); status != 0) {
        return status;
    }
    complete_ = true;
    filling_ = false;
    view_.colour = coloured_ = setup_.colour();
    painter_.restart();
    refit();
    show_title();
    resting_since_ = std::chrono::steady_clock::now();
    return 0;
}

// Views fitted to the part of the clouds that had arrived are fitted to all of them once they
// are complete: the starting view, which R goes back to, and the camera, unless it was zoomed or
// panned after it was last fitted (as the starting view, by R or by F). Its orientation stays,
// unless the cloud's up axis, known only now, is not the one the view started with: a camera
// nobody turned, or one turning by itself, then starts again from the new starting view.
void frame_loop::refit() {
    const bool at_start = view_.camera_on && view_.start && same_framing(view_.cam, *view_.start);
    const bool fitted =
        view_.camera_on && (at_start || (fitted_ && same_framing(view_.cam, *fitted_)));
    const perspective window = screen_frame().perspective_of();
    if (view_.start && s_.up_axis != up_) {
        const bool unturned = view_.cam.orientation == view_.start->orientation ||
                              (turns_by_itself(opts_) && !view_.paused);
        view_.start->orientation =
            named_view(opts_.view.empty() ? "iso" : opts_.view, s_.up_axis)->orientation;
        if (unturned) {
            view_.cam.orientation = view_.start->orientation;
        }
    }
    up_ = s_.up_axis;
    sample_on_demand sample(s_);
    if (view_.start) {
        frame_camera(*view_.start, opts_, s_.up_axis, sample, window);
    }
    if (at_start) {
        take_framing(view_.cam, *view_.start);
    } else if (fitted) {
        fit_view(view_.cam, sample(), window);
    }
    fit_point_size(view_, sample, window);
    fitted_.reset();
}

// While the clouds fill, a view nobody has moved yet is fitted again to what has arrived (or to a
// text file's preview), each time that has grown by half: the points show as they come, framed,
// not lost in a view fitted to the first few (or to none).
void frame_loop::follow_filling() {
    std::uint64_t arrived = 0;
    for (const auto &part : s_.parts) {
        arrived += part->drawn().count;
    }
    // A preview is a thinned copy of the whole: the records that follow it begin at the file's
    // start, and a view fitted to them would close in on a corner.
    const bool after_preview = previewed_ && !previewing(s_);
    if (!view_.start || !view_.camera_on || arrived == 0 || after_preview ||
        arrived < followed_ + followed_ / 2) {
        return;
    }
    if (!same_framing(view_.cam, *view_.start)) {
        return; // zoomed, panned or fitted by hand: the user's view stays
    }
    const perspective window = screen_frame().perspective_of();
    sample_on_demand sample(s_);
    frame_camera(*view_.start, opts_, s_.up_axis, sample, window);
    take_framing(view_.cam, *view_.start);
    fit_point_size(view_, sample, window);
    followed_ = arrived;
}

// What keys asked for since the last frame. Colours wait for the clouds to be whole; the frame
// recolours them (see `recolour`).
void frame_loop::apply_requests() {
    if (view_.next_colour && !filling_) {
        view_.colour = next_colour_mode(s_, view_.colour);
        view_.next_colour = false;
    }
    if (view_.fit_requested) {
        sample_on_demand sample(s_);
        fit_view(view_.cam, sample(), screen_frame().perspective_of());
        fit_point_size(view_, sample, screen_frame().perspective_of());
        view_.fit_requested = false;
        if (!complete_) {
            fitted_ = view_.cam; // to what has arrived: fitted again once the clouds are complete
        }
    }
    if (view_.help_requested) {
        std::fputs(key_help(), stderr);
        view_.help_requested = false;
    }
}

// The view of this frame: the turntable's step, the turn about the up axis, the camera tumbling,
// or the rotation angles moving a degree each, as they always have.
void frame_loop::move() {
    const auto now = std::chrono::steady_clock::now();
    if (opts_.turntable > 0) {
        view_.cam = *view_.start;
        turn_about_axis(view_.cam, s_.up_axis,
                        double(frame_ - 1) * 360.0 / double(opts_.turntable));
    } else if (!view_.paused && turns_by_itself(opts_)) {
        turn(now);
    } else if (!view_.paused && view_.camera_on) {
        turn_one_frame(view_.cam);
    } else if (!view_.paused) {
        rotation_x -= 1.0f;
        rotation_z += 1.0f;
    }
    turned_at_ = now;
    reset_phi();
}

// A turn about the up axis at one pace in time: a script's frames are --fps apart, so that its
// frames are the same on every machine; a window's as far apart as they are. A long wait (the
// window dragged, the machine busy) turns no further than a tenth of a second would.
void frame_loop::turn(std::chrono::steady_clock::time_point now) {
    constexpr double degrees_per_second = 360.0 / seconds_per_turn;
    if (scripted(opts_)) {
        view_.cam = *view_.start;
        turn_about_axis(view_.cam, s_.up_axis,
                        double(frame_ - 1) * degrees_per_second / double(opts_.fps));
        return;
    }
    const double seconds = std::min(0.1, std::chrono::duration<double>(now - turned_at_).count());
    if (frame_ > 1) {
        turn_about_axis(view_.cam, s_.up_axis, seconds * degrees_per_second);
    }
}

// A turntable in a window plays at --fps, not as fast as it draws: it is there to be watched.
void frame_loop::pace() {
    if (opts_.turntable == 0 || opts_.headless) {
        return;
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / opts_.fps));
    due_ = std::max(due_ + period, std::chrono::steady_clock::now() - period);
    while (std::chrono::steady_clock::now() < due_ && stop_signal() == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            due_ - std::chrono::steady_clock::now());
        SDL_Delay(Uint32(std::clamp<long>(long(left.count()), 1, 10)));
    }
}

// What the frame shows: this process's own view, or, for ranks drawing together, the leader's,
// its window's size included.
void frame_loop::agree() {
    plan_ = {view_.camera_on ? view_of(view_.cam)
                             : view_from_angles(rotation_x, rotation_y, rotation_z),
             {rotation_x, rotation_y, rotation_z},
             view_.mode,
             view_.colour,
             screen->w,
             screen->h,
             view_.camera_on,
             last_};
    if (!all_.distributed()) {
        return;
    }
    together_.agree(view_, plan_);
    last_ = plan_.last;
    if (plan_.width != screen->w || plan_.height != screen->h) {
        if (int status = set_video_mode(opts_, plan_.width, plan_.height); status != 0) {
            all_.abandon(status);
        }
        depth_.fit(screen_frame());
    }
}

// The clouds coloured as the view asks, if they are not already.
void frame_loop::recolour() {
    if (view_.colour != coloured_) {
        colour_scene(s_, view_.colour, all_);
        painter_.restart();
        coloured_ = view_.colour;
        show_title();
    }
}

// Onto a black screen: the last frame stayed on it until now, for P.
void frame_loop::draw() {
    clear_frame(r_, screen);
    locked_ = SDL_MUSTLOCK(screen) != 0 && SDL_LockSurface(screen) == 0;
    device_ = render_device{};
    device_.target = screen_frame(); // a locked surface's memory may move between locks
    device_.target.depth = &depth_;
    device_.eye = plan_.eye;
    device_.mode = view_.mode;
    double combining_ms = -1;
    out_.points = all_.distributed()
                      ? together_.draw(r_, s_, view_, device_, opts_.plain, &combining_ms)
                      : painter_.paint(r_, s_, view_, device_, opts_.plain, filling_);
    if (opts_.benchmark && combining_ms >= 0) {
        out_.combining.add(combining_ms);
    }
    if (last_ && !opts_.screenshot.empty()) {
        out_.last_frame = capture_surface(*screen, screen->w, screen->h);
    }
}

// Where the frame goes beyond the window, once drawn: the numbered PNGs, the raw stream.
void frame_loop::send() {
    if (writers_) {
        writers_->submit(png_rows_of(screen->pixels, screen->w, screen->h,
                                     std::size_t(screen->pitch), writers_->spare_buffer()),
                         frame_file_name(opts_.output, frame_ - 1));
        if (out_.output_error.empty()) {
            out_.output_error = writers_->failure();
        }
    }
    if (video_ && out_.output_error.empty()) {
        video_->submit(capture_surface(*screen, screen->w, screen->h));
        if (const std::string why = video_->failure(); !why.empty()) {
            out_.output_error = video_failure(why);
        }
    }
    if (opts_.raw && out_.stdout_errno == 0 &&
        !write_raw_frame(1, static_cast<const unsigned char *>(screen->pixels), screen->pitch,
                         screen->w, screen->h)) {
        out_.stdout_errno = errno;
    }
}

// On the screen, where it stays until the next frame starts.
void frame_loop::present() {
    if (locked_) {
        SDL_UnlockSurface(screen);
    }
    SDL_Flip(screen);
}

// The frame rate, and the benchmark's timings.
void frame_loop::count() {
    const auto now = std::chrono::steady_clock::now();
    if (out_.first_picture < 0 && cloud_points(s_) > 0) {
        out_.first_picture = std::chrono::duration<double>(now - setup_.start()).count();
    }
    if (painter_.started_over()) {
        resting_since_ = now;
    }
    if (painter_.whole() && !was_whole_) {
        out_.became_whole = std::chrono::duration<double>(now - resting_since_).count();
    }
    was_whole_ = painter_.whole();
    // Still: nothing moves and nothing arrives, and the frame drew every point, at once or as
    // the last part of a progressive picture.
    still_ = complete_ && view_.paused && (!painter_.progressive() || painter_.whole());

    const std::int32_t window_opened = counter_.start_time;
    calculate_fps(counter_, SDL_GetTicks);
    // The demo prints its rate on every frame, as it always has; a loaded cloud's run prints it
    // once a second, as each window of the count closes, which a person can read. With --raw,
    // standard output carries frames and nothing else.
    const bool window_closed = counter_.start_time != window_opened;
    if (!opts_.raw && (opts_.loads.empty() || window_closed) &&
        std::printf("FPS = %d\n", counter_.fps) < 0 && out_.stdout_errno == 0) {
        out_.stdout_errno = errno;
    }
    // A line a second reaches a pipe or a file as it is printed, not a buffer-full later.
    if (!opts_.raw && !opts_.loads.empty() && window_closed && std::fflush(stdout) != 0 &&
        out_.stdout_errno == 0) {
        out_.stdout_errno = errno;
    }
    if (opts_.benchmark) {
        out_.times.add(std::chrono::duration<double, std::milli>(now - frame_start_).count());
        if (painter_.progressive() && painter_.started_over() && frame_ % 16 == 8) {
            out_.coverage.push_back(painter_.coverage(r_, s_, view_, device_));
        }
        frame_start_ = std::chrono::steady_clock::now();
    }
    progress_.frame_done(frame_);
}

std::string frame_loop::video_failure(const std::string &why) const {
    return "cannot write the video '" + printable(opts_.output) + "': " + why;
}

// The progress line closed and every frame written.
void frame_loop::finish() {
    progress_.finish();
    if (writers_ && out_.output_error.empty()) {
        out_.output_error = writers_->finish();
    }
    // A video is whole or not there: a run stopped by a signal or a failure leaves none.
    if (video_ && (stop_signal() != 0 || out_.stdout_errno != 0 || !out_.output_error.empty())) {
        video_->abandon();
    } else if (video_) {
        if (const std::string why = video_->finish(); !why.empty()) {
            out_.output_error = video_failure(why);
        }
    }
    if (!opts_.output.empty()) {
        out_.exported =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - first_frame_).count();
    }
}
