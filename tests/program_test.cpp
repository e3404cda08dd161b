// End-to-end runs of the real binary, headless.
#include "app/options.hpp"
#include "data/voxel_rhino.hpp"
#include "tests/picture_check.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <regex>
#include <set>
#include <utility>

namespace {

TEST(Program, HeadlessThreeFramesPrintsThreeZeroLines) {
    const auto run = run_demo("--headless --frames 3");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "FPS = 0\nFPS = 0\nFPS = 0\n");
    EXPECT_EQ(run.err, "");
}

// Headless, a screenshot with nothing to end the run draws the one frame it needs and says so,
// instead of drawing unseen for ever.
TEST(Program, HeadlessScreenshotAloneDrawsOneFrameAndSaysSo) {
    temp_dir dir;
    const std::string alone = dir.path("alone.png"), one = dir.path("one.png");
    const auto run = run_demo("--headless --screenshot '" + alone + "'", "timeout 60");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "FPS = 0\n");
    EXPECT_EQ(run.err, "voxel-demo: --headless with --screenshot and no --frames: stopping after "
                       "one frame\n");
    ASSERT_EQ(run_demo("--headless --frames 1 --screenshot '" + one + "'").status, 0);
    EXPECT_FALSE(slurp(alone).empty());
    EXPECT_EQ(slurp(alone), slurp(one));
}

// Raw frames are binary: a terminal on standard output refuses them before anything is drawn.
TEST(Program, RawRefusesATerminal) {
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    }
    const auto run = run_command("timeout 60 script -qec \"'" + std::string(VOXEL_DEMO_PATH) +
                                 "' --headless --frames 2 --raw\" /dev/null");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("voxel-demo: option --raw writes binary frames to standard output: "
                           "send it to a file or a pipe, not a terminal"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("FPS"), std::string::npos);
}

// A loaded cloud's run prints its rate once a second, as each window of the count closes, not
// once a frame; the demo's own line a frame is checked above.
TEST(Program, ALoadedCloudPrintsTheFrameRateOnceASecond) {
    temp_dir dir;
    const std::string cloud = dir.write("c.xyz", "0 0 0\n1 2 3\n-4 5 6\n");
    const int frames = 1500;
    const auto began = std::chrono::steady_clock::now();
    const auto run =
        run_demo("--headless --frames " + std::to_string(frames) + " --load '" + cloud + "'");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex lines("(FPS = [0-9]+\n)*");
    EXPECT_TRUE(std::regex_match(run.out, lines)) << run.out;
    const auto printed = std::count(run.out.begin(), run.out.end(), '\n');
    EXPECT_LE(double(printed), seconds + 1) << run.out;
    EXPECT_LT(printed, frames / 2);
    if (seconds > 3) {
        EXPECT_GE(printed, 1) << "a run of " << seconds << " s closed no window";
    }
}

TEST(WindowTitle, NamesTheCloudItsPointsAndItsColours) {
    struct row {
        std::vector<std::string> loads;
        std::optional<std::uint64_t> points;
        colour_mode colour;
        std::string title;
        double loaded = 0;
    };
    const row rows[] = {
        {{}, 5, colour_mode::rgb, ""}, // the demo keeps SDL's own
        {{"/data/scan.laz"},
         241000,
         colour_mode::height,
         "voxel-demo: scan.laz, 241,000 points, height"},
        {{"tiles/"}, 1, colour_mode::rgb, "voxel-demo: tiles, 1 point, rgb"},
        {{"a/tiles"}, 0, colour_mode::intensity, "voxel-demo: tiles, 0 points, intensity"},
        {{"a.las", "b.las", "c/"},
         std::nullopt,
         colour_mode::classification,
         "voxel-demo: a.las and 2 more, loading 0 %, classification"},
        {{"a.las"}, std::nullopt, colour_mode::rgb, "voxel-demo: a.las, loading 42 %, rgb", 0.427},
        {{"a.las"}, std::nullopt, colour_mode::rgb, "voxel-demo: a.las, loading 99 %, rgb", 1.0},
        {{"/"}, 3, colour_mode::rgb, "voxel-demo: /, 3 points, rgb"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(window_title(r.loads, r.points, r.colour, r.loaded), r.title);
    }
}

TEST(Program, HelpGoesToStdoutAndSucceeds) {
    const auto run = run_demo("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: voxel-demo", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(Program, UsageErrorsExitTwoWithOneLineAndAHintToAskForHelp) {
    for (const char *args :
         {"--bogus", "--frames", "--frames 0", "--frames=abc", "--screenshot", "--headless=1"}) {
        const auto run = run_demo(std::string("--headless ") + args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.out, "") << args;
        const auto first_line_end = run.err.find('\n');
        ASSERT_NE(first_line_end, std::string::npos) << args;
        EXPECT_EQ(run.err.rfind("voxel-demo: ", 0), 0u) << args;
        EXPECT_EQ(run.err.substr(first_line_end + 1), "Try 'voxel-demo --help' for the options.\n")
            << run.err;
    }
}

// A cloud named as a bare word, as "open with" passes it, or with --load=, is the cloud --load
// draws: the same picture.
TEST(Program, ABareFileNameLoadsAsLoadDoes) {
    temp_dir dir;
    const std::string cloud =
        dir.write("c.xyz", "0 0 0 255 0 0\n10 20 5 0 255 0\n-30 4 8 0 0 255\n");
    const std::string quoted = "'" + cloud + "'";
    const std::pair<const char *, std::string> ways[] = {{"a.png", "--load " + quoted},
                                                         {"b.png", quoted},
                                                         {"c.png", "--load=" + quoted},
                                                         {"d.png", "-- " + quoted}};
    std::vector<std::string> pictures;
    for (const auto &[name, how] : ways) {
        const std::string shot = dir.path(name);
        const auto run =
            run_demo("--headless --frames 1 --view iso --screenshot '" + shot + "' " + how);
        ASSERT_EQ(run.status, 0) << how << run.err;
        pictures.push_back(slurp(shot));
    }
    for (const std::string &p : pictures) {
        EXPECT_TRUE(p == pictures.front());
    }
}

TEST(Program, VersionGoesToStdoutAndSucceeds) {
    const auto run = run_demo("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("voxel-demo [0-9]+[.][0-9]+[.][0-9]+\n")))
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(Program, BenchmarkPrintsASummaryAndHowTheThreadsSharedTheWorkOnStderr) {
    const auto run = run_demo("--headless --frames 5 --threads 2 --cube-size 3 --benchmark");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5);
    // Five draws and five clears; 216 points are drawn by the caller alone.
    const std::regex lines(
        "benchmark: 5 frames, 216 points per frame, 2 threads, "
        "(scalar|avx2|avx512): median [0-9.]+ ms, mean [0-9.]+ ms, p90 [0-9.]+ ms, [0-9]+ fps, "
        "[0-9.]+ M points/s\n"
        "benchmark: threads shared 5 of 10 jobs; the frame waited on "
        "another thread in [0-5] \\([0-9.]+%\\), [0-9.]+ ms in all; workers let "
        "[0-9]+ timer ticks pass between tasks\n"
        "benchmark: first picture after [0-9.]+ s\n");
    EXPECT_TRUE(std::regex_match(run.err, lines)) << run.err;
}

// The same cloud in two record orders, as PLY: depth-tested squares give the same file for the
// options that choose the kernel, the threads and eye-dome lighting of no strength, and for
// either order. That each kernel and thread count draws the same depth picture is proven on the
// renderer itself; here, that the options reach it.
TEST(Program, DepthModeGivesOnePictureWhateverTheThreadsKernelOrRecordOrder) {
    std::vector<std::string> points;
    for (int i = 0; i < 40000; ++i) {
        const double t = i * 0.002;
        const std::uint32_t colour = std::uint32_t(i * 2654435761u) & 0xFFFFFFu;
        char line[128];
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %u %u %u\n", std::cos(t * 7) * (2 + t),
                      std::sin(t * 5) * (2 - t / 3), std::sin(t * 3) * 3, colour >> 16,
                      (colour >> 8) & 255, colour & 255);
        points.emplace_back(line);
    }
    temp_dir dir;
    const auto write = [&](const std::string &name, bool reverse) {
        std::string text = "ply\nformat ascii 1.0\nelement vertex " +
                           std::to_string(points.size()) +
                           "\nproperty float x\nproperty float y\nproperty float z\n"
                           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                           "end_header\n";
        for (std::size_t i = 0; i < points.size(); ++i) {
            text += points[reverse ? points.size() - 1 - i : i];
        }
        return dir.write(name, text);
    };
    const std::string forward = write("forward.ply", false), backward = write("backward.ply", true);
    const std::string reference = dir.path("reference.png"), other = dir.path("other.png");
    // At a fixed zoom: a fit measures a sample of the records, which their order picks.
    const std::string common = "--headless --frames 37 --depth --point-size 3 --zoom 1 ";
    const auto base = run_demo(common + "--threads 1 --simd scalar --load '" + forward +
                               "' --screenshot '" + reference + "'");
    ASSERT_EQ(base.status, 0) << base.err;
    // The widest kernel the machine has, the default.
    const auto run = run_demo(common + "--threads 3 --edl --edl-strength 0 --load '" + backward +
                              "' --screenshot '" + other + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(other), slurp(reference));
}

TEST(Program, UnwritableScreenshotPathFailsWithStatusOne) {
    const auto run = run_demo("--headless --frames 1 --screenshot /nonexistent-dir/f.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write screenshot '/nonexistent-dir/f.png'"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

// Runs the demo headless for `frames` frames and reads back its screenshot.
rgb_image screenshot_after(int frames, const std::string &extra_args) {
    temp_dir dir;
    const std::string path = dir.path("shot.png");
    const auto run = run_demo("--headless --frames " + std::to_string(frames) + " " + extra_args +
                              " --screenshot '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), frames);
    rgb_image image;
    EXPECT_TRUE(read_png(path, image)) << path;
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
    return image;
}

std::vector<point_record> cube_records() {
    std::vector<point_record> records;
    for (int i = 25; i > -25; --i) {
        for (int j = 25; j > -25; --j) {
            for (int k = 25; k > -25; --k) {
                records.push_back({20.0 * i, 20.0 * j, 20.0 * k, 0x0000ffu});
            }
        }
    }
    return records;
}

std::vector<point_record> axes_records() {
    std::vector<point_record> records;
    for (int t = -400; t < 400; ++t) {
        records.push_back({double(t), 0, 0, 0xffffffu});
    }
    for (int t = -300; t < 300; ++t) {
        records.push_back({0, double(t), 0, 0x00ff00u});
    }
    for (int t = -400; t < 400; ++t) {
        records.push_back({0, 0, double(t), 0xff0000u});
    }
    return records;
}

std::vector<point_record> model_records() {
    std::vector<point_record> records;
    for (int i = 0; i < size_object; ++i) {
        const float *v = voxel_rhino + 4 * i;
        records.push_back({v[0] * 450.0f, v[1] * 450.0f, v[2] * 450.0f, std::uint32_t(v[3])});
    }
    return records;
}

TEST(Program, ScreenshotsShowWhatTheReferenceProjectionPredicts) {
    struct row {
        const char *objects;
        int frames;
        std::vector<point_record> records;
        int at_least_certain;
        std::string options = ""; // the renderer's set-up, the default one if empty
    };
    auto concat = [](std::vector<point_record> a, const std::vector<point_record> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const row rows[] = {
        {"cube", 1, cube_records(), 50000},
        {"axes", 45, axes_records(), 400},
        {"model", 30, model_records(), 5000},
        {"model,axes", 200, concat(model_records(), axes_records()), 5000},
        {"axes,cube", 370, concat(axes_records(), cube_records()), 50000},
        // Kernels and thread counts draw the same pictures on the renderer itself; here, that the
        // options reach it.
        {"cube", 7, cube_records(), 50000, "--simd scalar --threads 3"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.objects) + " at frame " + std::to_string(r.frames) + " " +
                     r.options);
        const rgb_image image =
            screenshot_after(r.frames, std::string("--object ") + r.objects + " " + r.options);
        // Frame n is drawn with rotation_x = -n, rotation_y = 0 and rotation_z = n mod 360.
        const auto diff = compare_with_prediction(image, r.records, -r.frames, 0, r.frames % 360);
        EXPECT_EQ(diff.mismatches, 0);
        EXPECT_GE(diff.certain_pixels, r.at_least_certain);
    }
}

// A cloud of mixed colours written as XYZ, loaded, fitted and drawn with the axes over it.
TEST(Program, LoadedCloudShowsWhatTheReferenceProjectionPredicts) {
    std::vector<point_record> file_points;
    std::string text = "# a spiral of mixed colours\n";
    for (int i = 0; i < 20000; ++i) {
        const double t = i * 0.01;
        const double x = 3.0 + std::cos(t) * (1 + t / 40), y = -1.0 + std::sin(t) * (1 + t / 40);
        const double z = t / 20;
        const std::uint32_t colour = std::uint32_t(i * 2654435761u) & 0xFFFFFFu;
        char line[128];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g %u %u %u\n", x, y, z, colour >> 16,
                      (colour >> 8) & 255, colour & 255);
        text += line;
        file_points.push_back({double(float(x)), double(float(y)), double(float(z)), colour});
    }
    text += "nan 1 2 0 0 0\n";
    temp_dir dir;
    const std::string path = dir.write("spiral.xyz", text);

    // Fitted independently: centred on the bounding box, largest half-extent 450.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto &p : file_points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    const double half = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / 2;
    std::vector<point_record> records;
    for (const auto &p : file_points) {
        records.push_back({(p.x - (lo[0] + hi[0]) / 2) * 450 / half,
                           (p.y - (lo[1] + hi[1]) / 2) * 450 / half,
                           (p.z - (lo[2] + hi[2]) / 2) * 450 / half, p.colour});
    }
    const auto axes = axes_records();
    records.insert(records.end(), axes.begin(), axes.end());

    const std::string shot = dir.path("spiral.png");
    // In record order, as the prediction draws, with the angles' tumble and nothing fitted.
    const auto run = run_demo("--headless --frames 50 --overwrite --object cube,axes --motion "
                              "tumble --point-size 1 --color rgb --up y --load '" +
                              path + "' --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "voxel-demo: " + path + ": warning: 1 point with non-finite coordinates left out\n");
    rgb_image image;
    ASSERT_TRUE(read_png(shot, image));
    const auto diff = compare_with_prediction(image, records, -50, 0, 50);
    EXPECT_EQ(diff.mismatches, 0);
    EXPECT_GE(diff.certain_pixels, 5000);
}

TEST(Program, BadCloudFilesExitOneWithOneLine) {
    temp_dir dir;
    const std::string path = dir.write("bad.xyz", "1 2 3\n4 5 six\n");
    for (const std::string &file : {path, std::string("/nonexistent.ply")}) {
        const auto run = run_demo("--headless --frames 1 --load '" + file + "'");
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("voxel-demo: " + file + ": ", 0), 0u) << run.err;
    }
}

TEST(Program, NoFitKeepsTheFileCoordinates) {
    temp_dir dir;
    const std::string path = dir.write("one.xyz", "100 0 0 255 0 0\n0 100 0 0 255 0\n"),
                      shot = dir.path("one.png");
    const auto run = run_demo("--headless --frames 360 --no-fit --motion tumble --point-size 1 "
                              "--up y --load '" +
                              path + "' --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "a cloud in sight: no warning";
    rgb_image image;
    ASSERT_TRUE(read_png(shot, image));
    // Frame 360: rotation_z is back to 0, rotation_x is -360, a full turn: as drawn unturned.
    EXPECT_EQ(image.at(439, 299), 0xff0000u);
    EXPECT_EQ(image.at(399, 259), 0x00ff00u);
}

// Map coordinates kept as they are lie far outside the view: the picture would be black without
// a word, so one line says why.
TEST(Program, NoFitOnMapCoordinatesSaysTheCloudIsOutOfSight) {
    temp_dir dir;
    const std::string path =
        dir.write("utm.xyz", "500000 5000000 10\n500010 5000010 12\n500020 5000005 11\n");
    const auto run = run_demo("--headless --frames 1 --no-fit --up z --load '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "voxel-demo: warning: with --no-fit the cloud lies 5,024,937 units from "
                       "the centre of the view, out of sight; leave out --no-fit to fit it to "
                       "the window\n");
}

} // namespace
