// The program used from a script: named views, turntables, frames as PNG files or raw pixels, at
// any picture size, and the plain per-point reference drawing what the fast path draws.
#include "app/frame_output.hpp"
#include "app/png_encoder.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

// The size of a PNG from its header.
std::pair<int, int> png_size(const std::string &path) {
    rgb_image image;
    return read_png(path, image) ? std::pair{image.width, image.height} : std::pair{0, 0};
}

TEST(FramePattern, ExactlyOneFrameNumberAsPrintfReadsIt) {
    for (const char *good : {"f_%04d.png", "%d.png", "frames/%i", "a%%b%5u.png", "%05.3d.png",
                             "%-6d.png", "%+d", "% d", "%.4d", "%.d"}) {
        EXPECT_EQ(check_frame_pattern(good), "") << good;
    }
    // Printf reads the first of these as %1.2 followed by ".3d": not one number.
    for (const char *bad :
         {"f.png", "%d_%d.png", "%s.png", "%f", "f_%04", "100%.png", "%ld", "f_%1.2.3d.png", "%..d",
          "%.5.d", "%x", "%X", "%o", "%*d", "%4.*d", "%lld", "%d%n", "%c", "%"}) {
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
    // The named view keeps still without --turntable. A turntable is framed for its whole turn,
    // a still view for itself; at one zoom they are the same view.
    const std::string a = dir.path("a.png"), b = dir.path("b.png"), z = dir.path("z_%d.png");
    ASSERT_EQ(run_demo("--headless --frames 1 --view top --screenshot '" + a + "'").status, 0);
    ASSERT_EQ(run_demo("--headless --frames 9 --view top --screenshot '" + b + "'").status, 0);
    EXPECT_EQ(slurp(a), slurp(b));
    ASSERT_EQ(
        run_demo("--headless --frames 1 --view top --zoom 0.5 --screenshot '" + a + "'").status, 0);
    ASSERT_EQ(
        run_demo("--headless --turntable 4 --view top --zoom 0.5 --output '" + z + "'").status, 0);
    EXPECT_EQ(slurp(a), slurp(dir.path("z_0.png")));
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

// Every PNG frame, decoded by libpng, is the raw frame to the last pixel: at the smallest size,
// an odd number of columns of 3-byte pixels (an unaligned row) and a large picture, with depth
// and eye-dome lighting (shades, not just the cube's blue) and on a black frame.
TEST(Scripted, EveryPngFrameDecodesToTheRawFrame) {
    temp_dir dir;
    const std::string args[] = {
        "--size 64x64 --edl --turntable 3 --view iso",
        "--size 802x602 --edl --point-size 3 --turntable 3 --object model,axes,cube",
        "--size 3840x2160 --depth --turntable 2 --view top",
        "--size 200x100 --frames 2 --object axes --view bottom",
    };
    for (const std::string &a : args) {
        const auto raw = run_demo("--headless --raw " + a);
        ASSERT_EQ(raw.status, 0) << a << raw.err;
        const std::string pattern = dir.path("p_%d.png");
        ASSERT_EQ(run_demo("--headless --output '" + pattern + "' " + a).status, 0) << a;
        std::size_t at = 0;
        for (int k = 0;; ++k) {
            const std::string name = dir.path("p_" + std::to_string(k) + ".png");
            if (!std::filesystem::exists(name)) {
                break;
            }
            rgb_image image;
            ASSERT_TRUE(read_png(name, image)) << a << " frame " << k;
            const std::size_t words = image.pixels.size();
            ASSERT_LE(at + 4 * words, raw.out.size()) << a;
            std::vector<std::uint32_t> frame(words);
            std::memcpy(frame.data(), raw.out.data() + at, 4 * words);
            for (std::uint32_t &w : frame) {
                w &= 0xFFFFFFu; // the surface's fourth byte is not a channel
            }
            EXPECT_TRUE(frame == image.pixels) << a << " frame " << k;
            at += 4 * words;
            std::filesystem::remove(name);
        }
        EXPECT_EQ(at, raw.out.size()) << a << ": every raw frame has its PNG";
    }
}

// A frame of at most 256 colours is written indexed, one of more as RGB; either decodes to the
// frame exactly, whatever the pitch and the fourth byte of each word.
TEST(PngEncoder, IndexedUpTo256ColoursRgbBeyondAndBothExact) {
    temp_dir dir;
    const int width = 37, height = 29, pitch_words = 40;
    for (const int colours : {1, 2, 255, 256, 257, 1000}) {
        std::vector<std::uint32_t> words(std::size_t(pitch_words) * height);
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int i = y * width + x;
                // Runs of one colour, then colours spread over the range, both as frames have.
                const std::uint32_t colour =
                    std::uint32_t((i / 3 % colours) * 0x10427u) & 0xFFFFFFu;
                words[std::size_t(y) * pitch_words + std::size_t(x)] = colour | 0xAB000000u;
                expected.push_back(colour);
            }
        }
        const png_rows rows = png_rows_of(words.data(), width, height, 4 * pitch_words);
        const std::vector<unsigned char> png = encode_png(rows);
        ASSERT_GT(png.size(), 26u) << colours;
        EXPECT_EQ(png[25], colours <= 256 ? 3 : 2) << colours << " colours: the IHDR's colour type";
        const std::string path = dir.path("c.png");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        rgb_image image;
        ASSERT_TRUE(read_png(path, image)) << colours;
        EXPECT_EQ(image.width, width);
        EXPECT_TRUE(image.pixels == expected) << colours << " colours";
    }
}

// --benchmark tells how long an export took a frame, everything included.
TEST(Scripted, TheBenchmarkTellsAnExportsTimeAFrame) {
    temp_dir dir;
    const auto run =
        run_demo("--headless --turntable 3 --benchmark --output '" + dir.path("p_%d.png") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex line("benchmark: wrote 3 frames as PNGs in [0-9.]+ s: [0-9.]+ ms a frame, "
                          "drawing, encoding and writing included\n");
    EXPECT_TRUE(std::regex_search(run.err, line)) << run.err;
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

// Frames never take the place of the loaded cloud or of the screenshot, by any name; a frame
// number the run never reaches is no conflict.
TEST(Scripted, FramesNeverReplaceTheLoadedFileOrTheScreenshot) {
    temp_dir dir;
    const std::string cloud = dir.write("c0.xyz", "1 2 3\n4 5 6\n");
    std::filesystem::create_directory(dir.path("sub"));
    std::filesystem::create_hard_link(cloud, dir.path("hard_7.png"));
    std::filesystem::create_symlink(cloud, dir.path("soft_3.png"));
    const std::string load = " --load '" + cloud + "'";
    const struct {
        std::string args;
        std::string message; // empty: the run goes ahead
    } rows[] = {
        // A pattern naming the cloud itself is not a PNG name, and is refused as such.
        {"--frames 2" + load + " --output '" + dir.path("c%d.xyz") + "'",
         "option --output writes PNG frames (a pattern ending in .png) or a video"},
        {"--frames 9" + load + " --output '" + dir.path("sub/../hard_%d.png") + "'",
         "option --output would write frame 7 over the file given to --load"},
        {"--frames 9" + load + " --output '" + dir.path("hard_%d.png") + "'",
         "option --output would write frame 7 over the file given to --load"},
        {"--turntable 4" + load + " --output '" + dir.path("soft_%d.png") + "'",
         "option --output would write frame 3 over the file given to --load"},
        {"--frames 3" + load + " --output '" + dir.path("hard_%d.png") + "'", ""},
        {"--frames 3 --output '" + dir.path("g%02d.png") + "' --screenshot '" +
             dir.path("sub/../g01.png") + "'",
         "option --screenshot names frame 1 of --output"},
        {"--frames 3 --output '" + dir.path("g%02d.png") + "' --screenshot '" +
             dir.path("g03.png") + "'",
         ""},
    };
    for (const auto &r : rows) {
        const auto run = run_demo("--headless " + r.args);
        if (r.message.empty()) {
            EXPECT_EQ(run.status, 0) << r.args << run.err;
        } else {
            EXPECT_EQ(run.status, 2) << r.args;
            EXPECT_EQ(run.err.rfind("voxel-demo: " + r.message, 0), 0u) << run.err;
        }
        EXPECT_EQ(slurp(cloud), "1 2 3\n4 5 6\n") << r.args;
    }
}

// A name as long as a directory takes is written, with its hidden temporary name kept within
// the limit; one byte longer is refused before the first frame.
TEST(Scripted, TheLongestLegalNameIsWrittenAndALongerOneRefusedAtOnce) {
    temp_dir dir;
    const std::string longest = dir.path(std::string(251, 'a') + ".png");
    auto run = run_demo("--headless --frames 2 --screenshot '" + longest + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(longest));
    const std::string frames = dir.path(std::string(250, 'f') + "%d.png");
    run = run_demo("--headless --frames 2 --output '" + frames + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path(std::string(250, 'f') + "1.png")));
    const std::string too_long = dir.path(std::string(252, 'a') + ".png");
    run = run_demo("--headless --frames 2 --screenshot '" + too_long + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "refused before the first frame";
    EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 3)
        << "no temporary file left behind";
}

// P's pictures take the first free number and never replace a file, whatever its name.
TEST(Scripted, SavedPicturesNeverReplaceAFile) {
    temp_dir dir;
    dir.write("voxel-demo-0001.png", "first");
    dir.write("voxel-demo-0002.png.part", "someone's");
    const frame_copy frame{64, 64, std::vector<std::uint32_t>(64 * 64, 0x00FF00u)};
    std::string written;
    ASSERT_EQ(save_numbered_picture(dir.root(), frame, written), "");
    EXPECT_EQ(written, dir.path("voxel-demo-0002.png"));
    EXPECT_EQ(slurp(dir.path("voxel-demo-0001.png")), "first");
    EXPECT_EQ(slurp(dir.path("voxel-demo-0002.png.part")), "someone's");
    EXPECT_EQ(png_size(written), std::pair(64, 64));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 3);
}

// Names from the command line are quoted with their control bytes escaped, like file contents.
TEST(Scripted, NamesInMessagesAreEscaped) {
    temp_dir dir;
    const std::string pattern = dir.path("f\x1b[31m_%d.png");
    auto run = run_demo("--headless --frames 2 --output '" + pattern + "'", "ulimit -f 1;");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write frame '" + dir.path("f\\x1b[31m_")), // either frame
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    run = run_demo("--headless --view 'top\x1b[2J'");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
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

// tools/benchmark.sh leaves the repository as it was unless --docs asks for its chart there: by
// default the chart goes to $TMPDIR, and a relative --plot is the caller's. A stand-in program
// and gnuplot keep it to moments (no speed is measured).
TEST(BenchmarkScript, DrawsItsChartOutsideTheRepositoryUnlessAsked) {
    temp_dir dir;
    std::filesystem::create_directories(dir.path("bin"));
    std::filesystem::create_directories(dir.path("caller"));
    std::filesystem::create_directories(dir.path("tmp"));
    const std::string demo = dir.write(
        "bin/demo", "#!/bin/sh\necho 'benchmark: 1 frame, 1000 points per frame, 2 threads, "
                    "scalar: 500 fps, mean 2.0 ms, done' >&2\n");
    // Writes whatever "set output" names, as gnuplot would.
    dir.write(
        "bin/gnuplot",
        "#!/bin/sh\nout=$(sed -n 's/^set output \"\\(.*\\)\"$/\\1/p')\necho chart >\"$out\"\n");
    for (const char *tool : {"bin/demo", "bin/gnuplot"}) {
        std::filesystem::permissions(dir.path(tool), std::filesystem::perms::owner_all);
    }
    const std::filesystem::path repo = std::filesystem::path(VOXEL_TEST_DATA) / ".." / "..";
    const std::string docs_chart = slurp(repo / "docs" / "fps.png");
    const struct {
        std::string args, chart;
    } rows[] = {
        {"", dir.path("tmp/voxel-demo-fps.png")},
        {"--plot mine.png", dir.path("caller/mine.png")},
        {"--plot=" + dir.path("abs.png"), dir.path("abs.png")},
    };
    for (const auto &r : rows) {
        const auto run = run_command(
            "cd '" + dir.path("caller") + "' && TMPDIR='" + dir.path("tmp") + "' PATH='" +
            dir.path("bin") + "':\"$PATH\" VOXEL_DEMO='" + demo + "' bash '" +
            (repo / "tools" / "benchmark.sh").string() + "' " + r.args + " 1");
        EXPECT_EQ(run.status, 0) << r.args << run.err;
        EXPECT_NE(run.out.find("wrote " + r.chart), std::string::npos) << run.out;
        EXPECT_EQ(slurp(r.chart), "chart\n") << r.args;
        EXPECT_TRUE(slurp(repo / "docs" / "fps.png") == docs_chart) << r.args;
    }
}
