// The program used from a script: named views, turntables, frames as PNG files or raw pixels, at
// any picture size, and the plain per-point reference drawing what the fast path draws.
#include "frame_output.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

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

// The size of a PNG from its header.
std::pair<int, int> png_size(const std::string &path) {
    rgb_image image;
    return read_png(path, image) ? std::pair{image.width, image.height} : std::pair{0, 0};
}

TEST(Scripted, EveryPictureHasTheSizeAsked) {
    temp_dir dir;
    const std::string shot = dir.path("s.png"), frames = dir.path("f_%d.png");
    const auto run =
        run_demo("--headless --size 1920x1080 --frames 2 --depth --edl --screenshot '" + shot +
                 "' --output '" + frames + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(png_size(shot), std::pair(1920, 1080));
    EXPECT_EQ(png_size(dir.path("f_1.png")), std::pair(1920, 1080));
    EXPECT_EQ(slurp(shot), slurp(dir.path("f_1.png")));
    const auto raw = run_demo("--headless --size 640x1000 --frames 3 --raw");
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out.size(), 3u * 640 * 1000 * 4);
    // The vertical field of view is kept: the cube spans twice the rows in a window twice as tall.
    const std::string small = dir.path("small.png"), tall = dir.path("tall.png");
    ASSERT_EQ(run_demo("--headless --size 600x300 --frames 1 --screenshot '" + small + "'").status,
              0);
    ASSERT_EQ(run_demo("--headless --size 1200x600 --frames 1 --screenshot '" + tall + "'").status,
              0);
    const auto rows_lit = [](const std::string &path) {
        rgb_image image;
        EXPECT_TRUE(read_png(path, image));
        int first = image.height, last = -1;
        for (int row = 0; row < image.height; ++row) {
            for (int column = 0; column < image.width; ++column) {
                if (image.at(column, row) != 0) {
                    first = std::min(first, row);
                    last = std::max(last, row);
                }
            }
        }
        return last - first + 1;
    };
    EXPECT_NEAR(rows_lit(tall), 2 * rows_lit(small), 3);
}

// The per-point reference and the fast path draw the same pixels under a named view and through
// a turntable, at the demo's size and another.
TEST(Scripted, PlainDrawsWhatTheFastPathDrawsUnderAViewAndATurntable) {
    temp_dir dir;
    for (const std::string size : {"800x600", "640x1000"}) {
        for (const std::string view : {"--view top --frames 1", "--view iso --turntable 4"}) {
            const std::string fast = dir.path("fast_%d.png"), plain = dir.path("plain_%d.png");
            const std::string common =
                "--headless --object cube,axes,model --size " + size + " " + view + " --output ";
            ASSERT_EQ(run_demo(common + "'" + fast + "'").status, 0);
            ASSERT_EQ(run_demo(common + "'" + plain + "' --plain").status, 0);
            const int frames = view.find("turntable") != std::string::npos ? 4 : 1;
            for (int k = 0; k < frames; ++k) {
                const std::string a = dir.path("fast_" + std::to_string(k) + ".png");
                const std::string b = dir.path("plain_" + std::to_string(k) + ".png");
                EXPECT_EQ(slurp(a), slurp(b)) << size << " " << view << ", frame " << k;
            }
            // A view other than the turning angles' is really drawn.
            EXPECT_NE(slurp(dir.path("fast_0.png")), "");
        }
    }
    const std::string top = dir.path("top.png"), turning = dir.path("turning.png");
    ASSERT_EQ(
        run_demo("--headless --plain --view top --frames 1 --screenshot '" + top + "'").status, 0);
    ASSERT_EQ(run_demo("--headless --plain --frames 1 --screenshot '" + turning + "'").status, 0);
    EXPECT_NE(slurp(top), slurp(turning)) << "--plain follows --view";
}

} // namespace
