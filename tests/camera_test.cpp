// The camera: its maths, the mapping from window events to camera actions through SDL's own
// event queue, and the scripted uses of the program (named views, turntables, frames as PNG
// files or raw pixels).
#include "camera.hpp"
#include "frame_output.hpp"
#include "input.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "voxel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Where a scene point lands on the screen, in projected units (not yet truncated), with the
// pan added.
std::pair<double, double> screen_of(const camera &c, double x, double y, double z) {
    const view v = view_of(c);
    const projected p = project(v.m, 800.0f, float(x), float(y), float(z));
    return {p.px + v.shift_x, p.py + v.shift_y};
}

TEST(Camera, OrbitTurnsAboutTheCentreWhichStaysPut) {
    camera c = camera_from_angles(-30, 10, 40);
    const auto centre = screen_of(c, 0, 0, 0);
    const auto before = screen_of(c, 200, -100, 50);
    orbit(c, 25, -10);
    EXPECT_EQ(screen_of(c, 0, 0, 0), centre);
    EXPECT_NE(screen_of(c, 200, -100, 50), before);
    // A turn keeps lengths: the matrix stays orthonormal.
    for (std::size_t i = 0; i < 3; ++i) {
        double length = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            length += c.orientation[i][j] * c.orientation[i][j];
        }
        EXPECT_NEAR(length, 1.0, 1e-12);
    }
}

TEST(Camera, ZoomScalesDistancesFromTheCentreAndPanShifts) {
    camera c = camera_from_angles(0, 0, 0);
    // Points in the plane through the centre facing the viewer: their depth stays 2000.
    const auto a = screen_of(c, 100, 50, 0), b = screen_of(c, -300, 80, 0);
    zoom_by(c, 2.5);
    const auto za = screen_of(c, 100, 50, 0), zb = screen_of(c, -300, 80, 0);
    EXPECT_NEAR(za.first, 2.5 * a.first, 1e-3);
    EXPECT_NEAR(za.second, 2.5 * a.second, 1e-3);
    EXPECT_NEAR(zb.first, 2.5 * b.first, 1e-3);
    zoom_by(c, 1e9);
    EXPECT_EQ(c.zoom, 50.0) << "zoom has limits";
    pan_by(c, 30, -12);
    const auto moved = screen_of(c, 100, 50, 0);
    EXPECT_NEAR(moved.first - 30, 50.0 * a.first, 1e-2);
    EXPECT_NEAR(moved.second + 12, 50.0 * a.second, 1e-2);
}

TEST(Camera, NamedViewsAreTurnsAndAWholeTurnComesBackExactly) {
    for (int up = 0; up < 3; ++up) {
        for (const char *name : {"top", "bottom", "front", "back", "left", "right", "iso"}) {
            const auto c = named_view(name, up);
            ASSERT_TRUE(c.has_value()) << name;
            // Orthonormal, and a reflection: view z runs away from the viewer, so a scene seen
            // unmirrored needs determinant -1.
            const matrix3 &m = c->orientation;
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            EXPECT_NEAR(det, -1.0, 1e-12) << name << " up " << up;
            camera turned = *c;
            turn_about_axis(turned, up, 360.0);
            EXPECT_EQ(turned.orientation, c->orientation) << name;
        }
    }
    EXPECT_FALSE(named_view("sideways", 2).has_value());
    // From the top with z up: east to the right, north up, the higher point nearer.
    const camera top = *named_view("top", 2);
    EXPECT_GT(screen_of(top, 100, 0, 0).first, 0);
    EXPECT_GT(screen_of(top, 0, 100, 0).second, 0);
    EXPECT_LT(project(view_of(top).m, 800.0f, 0, 0, 100).d,
              project(view_of(top).m, 800.0f, 0, 0, -100).d);
}

TEST(Camera, FitPutsTheWholeBoxInTheWindow) {
    camera c = *named_view("iso", 2);
    fit_box(c, {-450, -450, -40}, {450, 450, 60});
    double widest = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const auto p =
            screen_of(c, corner & 1 ? 450 : -450, corner & 2 ? 450 : -450, corner & 4 ? 60 : -40);
        EXPECT_LE(std::fabs(p.first), 400);
        EXPECT_LE(std::fabs(p.second), 300);
        widest = std::max(widest, std::fabs(p.first) / 400);
        widest = std::max(widest, std::fabs(p.second) / 300);
    }
    EXPECT_GT(widest, 0.85) << "and fills it";
}

// ---- events, through SDL's own queue, without a window ----

class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        SDL_putenv(const_cast<char *>("SDL_VIDEODRIVER=dummy"));
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(800, 600, 32, SDL_SWSURFACE), nullptr);
        rotation_x = -20.0f;
        rotation_y = 0.0f;
        rotation_z = 20.0f;
    }
    void TearDown() override { SDL_Quit(); }

    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 0); }
    static void key(SDLKey k) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        push(e);
    }
    static void button(Uint8 type, Uint8 which) {
        SDL_Event e{};
        e.type = type;
        e.button.button = which;
        push(e);
    }
    static void motion(Sint16 dx, Sint16 dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        push(e);
    }
};

TEST_F(Events, DraggingTheMouseOrbitsOrPansAndTheWheelZooms) {
    scene_view view;
    view.order = {scene_object::cube};
    motion(10, 10); // no button: nothing
    ASSERT_FALSE(handle_events(view));
    EXPECT_FALSE(view.camera_on);
    EXPECT_FALSE(view.paused);

    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    motion(40, 0);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    ASSERT_FALSE(handle_events(view));
    EXPECT_TRUE(view.camera_on) << "the camera takes over";
    EXPECT_TRUE(view.paused) << "and the turn stops";
    camera expected = camera_from_angles(-20, 0, 20);
    orbit(expected, 40 * 0.4, 0);
    EXPECT_EQ(view.cam.orientation, expected.orientation);

    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    motion(7, -3);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP);
    ASSERT_FALSE(handle_events(view));
    EXPECT_EQ(view.cam.pan_x, 7);
    EXPECT_EQ(view.cam.pan_y, 3) << "screen y grows downward";
    EXPECT_DOUBLE_EQ(view.cam.zoom, 1.12);
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN);
    ASSERT_FALSE(handle_events(view));
    EXPECT_DOUBLE_EQ(view.cam.zoom, 1.0);
}

TEST_F(Events, KeysTurnResetFitSaveAndQuit) {
    scene_view view;
    view.order = {scene_object::cube};
    key(SDLK_RIGHT);
    key(SDLK_UP);
    ASSERT_FALSE(handle_events(view));
    camera expected = camera_from_angles(-20, 0, 20);
    orbit(expected, 5, 0);
    orbit(expected, 0, 5);
    EXPECT_EQ(view.cam.orientation, expected.orientation);

    key(SDLK_SPACE); // the turn again, from the camera's view
    key(SDLK_f);
    key(SDLK_p);
    key(SDLK_h);
    key(SDLK_c);
    ASSERT_FALSE(handle_events(view));
    EXPECT_TRUE(view.fit_requested && view.save_requested && view.help_requested &&
                view.next_colour);
    EXPECT_TRUE(view.paused) << "F is camera input: the turn stops again";

    key(SDLK_r); // no named view to go back to: the angles' own start
    ASSERT_FALSE(handle_events(view));
    EXPECT_FALSE(view.camera_on);
    EXPECT_EQ(rotation_x, 0.0f);
    view.start = named_view("front", 2);
    key(SDLK_LEFT);
    key(SDLK_r);
    ASSERT_FALSE(handle_events(view));
    EXPECT_TRUE(view.camera_on);
    EXPECT_EQ(view.cam.orientation, view.start->orientation) << "exactly the first view";

    key(SDLK_ESCAPE);
    EXPECT_TRUE(handle_events(view));
}

// ---- scripted uses ----

TEST(FramePattern, ExactlyOneFrameNumber) {
    for (const char *good : {"f_%04d.png", "%d.png", "frames/%i", "a%%b%5u.png", "%x"}) {
        EXPECT_EQ(check_frame_pattern(good), "") << good;
    }
    for (const char *bad : {"f.png", "%d_%d.png", "%s.png", "%f", "f_%04", "100%.png", "%ld"}) {
        EXPECT_NE(check_frame_pattern(bad), "") << bad;
    }
    EXPECT_EQ(frame_file_name("f_%04d.png", 37), "f_0037.png");
    EXPECT_EQ(frame_file_name("a%%b%d", 5), "a%b5");
}

TEST(Scripted, ATurntableWritesOneFrameAStepOfAWholeTurn) {
    temp_dir dir;
    const std::string turn = dir.path("f_%02d.png"), still = dir.path("g_%d.png");
    const auto run = run_demo("--headless --turntable 8 --view top --output '" + turn + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 8);
    for (int k = 0; k < 8; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "f_%02d.png", k);
        EXPECT_TRUE(std::filesystem::exists(dir.path(name))) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("f_08.png")));
    EXPECT_NE(slurp(dir.path("f_00.png")), slurp(dir.path("f_02.png")));
    // A whole turn brings the first frame back: a one-frame turntable is that frame.
    ASSERT_EQ(run_demo("--headless --turntable 1 --view top --output '" + still + "'").status, 0);
    EXPECT_EQ(slurp(dir.path("g_0.png")), slurp(dir.path("f_00.png")));
    // The named view keeps still without --turntable.
    const std::string a = dir.path("a.png"), b = dir.path("b.png");
    ASSERT_EQ(run_demo("--headless --frames 1 --view top --screenshot '" + a + "'").status, 0);
    ASSERT_EQ(run_demo("--headless --frames 9 --view top --screenshot '" + b + "'").status, 0);
    EXPECT_EQ(slurp(a), slurp(b));
    EXPECT_EQ(slurp(a), slurp(dir.path("f_00.png")));
}

TEST(Scripted, RawFramesAreAllThereIsOnStandardOutput) {
    const auto run = run_demo("--headless --frames 3 --raw");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 3u * 800 * 600 * 4);
    // The first frame's pixel at column 439, row 299 as the surface holds it: blue, 0x000000FF
    // in memory order.
    temp_dir dir;
    const std::string shot = dir.path("s.png");
    ASSERT_EQ(run_demo("--headless --frames 1 --screenshot '" + shot + "'").status, 0);
    rgb_image image;
    ASSERT_TRUE(read_png(shot, image));
    for (int row : {0, 299, 400}) {
        for (int column : {0, 399, 500}) {
            std::uint32_t word;
            std::memcpy(&word, run.out.data() + (std::size_t(row) * 800 + std::size_t(column)) * 4,
                        4);
            EXPECT_EQ(word, image.at(column, row)) << column << ", " << row;
        }
    }
    const auto turn = run_demo("--headless --turntable 2 --raw --view iso");
    EXPECT_EQ(turn.out.size(), 2u * 800 * 600 * 4);
}

TEST(Scripted, BadPatternsAndPlacesAreRefusedBeforeTheFirstFrame) {
    temp_dir dir;
    const struct {
        std::string args;
        int status;
        std::string message;
    } rows[] = {
        {"--output f.png", 2,
         "voxel-demo: option --output 'f.png' needs exactly one frame "
         "number conversion such as %04d, not 0\n"},
        {"--output %d%d.png", 2,
         "voxel-demo: option --output '%d%d.png' needs exactly one frame "
         "number conversion such as %04d, not 2\n"},
        {"--output %s.png", 2,
         "voxel-demo: option --output '%s.png' has a conversion that is "
         "not for a frame number (use one %d, %04d or the like)\n"},
        {"--output '" + dir.path("none/f_%d.png") + "'", 1,
         "voxel-demo: cannot write frames to '" + dir.path("none/f_0.png") +
             "': " + dir.path("none") + ": No such file or directory\n"},
        {"--turntable 4 --frames 3", 2,
         "voxel-demo: option --turntable sets the number of frames: leave out --frames\n"},
        {"--view sideways", 2,
         "voxel-demo: option --view: unknown view 'sideways' (choose from "
         "top, bottom, front, back, left, right, iso)\n"},
    };
    for (const auto &r : rows) {
        const auto run = run_demo("--headless --frames 2 " + r.args);
        EXPECT_EQ(run.status, r.status) << r.args;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), r.message);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
