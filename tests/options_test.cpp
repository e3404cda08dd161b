#include "app/options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <string>
#include <tuple>
#include <vector>

namespace {

parse_result parse(std::vector<std::string> words) {
    std::vector<char *> argv{const_cast<char *>("voxel-demo")};
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    return parse_options(int(argv.size()), argv.data());
}

TEST(ParseOptions, NoOptionsIsThePlainEndlessDemo) {
    const auto r = parse({});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.opts.frames, 0);
    EXPECT_FALSE(r.opts.headless);
    EXPECT_EQ(r.opts.screenshot, "");
}

TEST(ParseOptions, AcceptsEveryOption) {
    const auto r = parse({"--headless", "--frames", "90", "--screenshot", "f.png"});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.opts.frames, 90);
    EXPECT_TRUE(r.opts.headless);
    EXPECT_EQ(r.opts.screenshot, "f.png");
    EXPECT_TRUE(parse({"--help"}).opts.help);
}

TEST(ParseOptions, RendererOptions) {
    const auto r =
        parse({"--threads", "2", "--cube-size", "100", "--simd", "scalar", "--benchmark"});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.opts.threads, 2);
    EXPECT_EQ(r.opts.cube_size, 100);
    EXPECT_EQ(r.opts.simd, simd_level::scalar);
    EXPECT_TRUE(r.opts.benchmark);
    EXPECT_EQ(parse({}).opts.cube_size, 25);
    EXPECT_EQ(parse({}).opts.threads, 0) << "one per core";
}

TEST(ParseOptions, PictureSize) {
    EXPECT_EQ(parse({}).opts.width, 800);
    EXPECT_EQ(parse({}).opts.height, 600);
    for (const auto &[text, w, h] :
         {std::tuple{"1920x1080", 1920, 1080}, std::tuple{"64x64", 64, 64},
          std::tuple{"7680x4320", 7680, 4320}, std::tuple{"640x1000", 640, 1000}}) {
        const auto r = parse({"--size", text});
        EXPECT_EQ(r.error, "") << text;
        EXPECT_EQ(r.opts.width, w);
        EXPECT_EQ(r.opts.height, h);
    }
}

TEST(ParseOptions, ObjectListKeepsTheOrderGiven) {
    using enum scene_object;
    EXPECT_EQ(parse({}).opts.objects, (std::vector<scene_object>{cloud}));
    EXPECT_EQ(parse({"--object", "model,axes"}).opts.objects,
              (std::vector<scene_object>{model, axes}));
    EXPECT_EQ(parse({"--object", "axes,cube,model"}).opts.objects,
              (std::vector<scene_object>{axes, cloud, model}));
}

// The ways other tools are opened: a file or folder as a bare word (what "open with" runs), an
// option's value after '=', the short and the British spellings, "--" before odd file names.
TEST(ParseOptions, TheUsualWaysOfGivingOptionsAndFiles) {
    struct row {
        std::vector<std::string> words;
        std::vector<std::string> loads;
    };
    const row rows[] = {
        {{"scan.laz"}, {"scan.laz"}},
        {{"a.las", "--load", "b.laz", "tiles/"}, {"a.las", "b.laz", "tiles/"}},
        {{"--load=x y.las"}, {"x y.las"}},
        {{"--", "--odd.xyz", "-"}, {"--odd.xyz", "-"}},
        {{"--headless", "scan.ply", "--frames", "2"}, {"scan.ply"}},
    };
    for (const row &r : rows) {
        const auto result = parse(r.words);
        EXPECT_EQ(result.error, "") << r.words.front();
        EXPECT_EQ(result.opts.loads, r.loads) << r.words.front();
        EXPECT_TRUE(result.opts.mode.depth) << "a loaded cloud is drawn with depth";
    }
    EXPECT_EQ(parse({"--frames=5"}).opts.frames, 5);
    EXPECT_EQ(parse({"--size=1920x1080"}).opts.width, 1920);
    EXPECT_TRUE(parse({"-h"}).opts.help);
    EXPECT_TRUE(parse({"--version"}).opts.version);
    EXPECT_FALSE(parse({}).opts.version);
    for (const auto &words : {std::vector<std::string>{"--colour", "height", "a.las"},
                              std::vector<std::string>{"--colour=height", "a.las"},
                              std::vector<std::string>{"--color=height", "a.las"}}) {
        const auto result = parse(words);
        EXPECT_EQ(result.error, "") << words.front();
        EXPECT_EQ(result.opts.colour, colour_mode::height) << words.front();
    }
}

TEST(ParseOptions, PictureNamesEndInPngInAnyCase) {
    for (const char *name : {"f.png", "F.PNG", "dir.jpg/f.Png", ".png"}) {
        EXPECT_EQ(parse({"--screenshot", name}).error, "") << name;
    }
    for (const char *pattern : {"f_%04d.png", "f%d.PnG"}) {
        EXPECT_EQ(parse({"--output", pattern}).error, "") << pattern;
    }
}

// --headless with a screenshot and nothing else that ends the run draws one frame; anything
// that says how long to run, or a raw stream its reader ends, keeps its own length.
TEST(ParseOptions, HeadlessScreenshotAloneStopsAfterOneFrame) {
    struct row {
        std::vector<std::string> words;
        long frames;
    };
    const row rows[] = {
        {{"--headless", "--screenshot", "a.png"}, 1},
        {{"--screenshot", "a.png", "--headless", "scan.las"}, 1},
        {{"--headless", "--screenshot", "a.png", "--frames", "5"}, 5},
        {{"--headless", "--screenshot", "a.png", "--turntable", "8"}, 0},
        {{"--headless", "--screenshot", "a.png", "--output", "f%d.png"}, 0},
        {{"--headless", "--screenshot", "a.png", "--raw"}, 0},
        {{"--screenshot", "a.png"}, 0}, // a window: its user closes it
        {{"--headless"}, 0},
    };
    for (const row &r : rows) {
        const auto result = parse(r.words);
        ASSERT_EQ(result.error, "");
        EXPECT_EQ(result.opts.frames, r.frames) << r.words.size();
        EXPECT_EQ(result.opts.one_frame_for_screenshot, r.frames == 1) << r.words.size();
    }
}

// What the program chooses when the options leave it: the demo tumbles in single pixels; a
// loaded cloud turns, in squares fitted to it; a named view keeps still; every choice can be
// named, so that a script gets the picture it asks for.
TEST(ParseOptions, TheDemoKeepsItsDefaultsAndACloudGetsItsOwn) {
    struct row {
        std::vector<std::string> words;
        motion moving;
        bool auto_size;
        int size;
    };
    const row rows[] = {
        {{}, motion::tumble, false, 1},
        {{"--view", "top"}, motion::still, false, 1},
        {{"scan.laz"}, motion::turn, true, 1},
        {{"scan.laz", "--view", "iso"}, motion::still, true, 1},
        {{"scan.laz", "--motion", "tumble", "--point-size", "1"}, motion::tumble, false, 1},
        {{"scan.laz", "--point-size=4"}, motion::turn, false, 4},
        {{"scan.laz", "--point-size", "3", "--point-size", "auto"}, motion::turn, true, 1},
        {{"scan.laz", "--plain"}, motion::turn, false, 1},
        {{"--motion", "still", "--view", "top"}, motion::still, false, 1},
    };
    for (const row &r : rows) {
        const auto p = parse(r.words);
        ASSERT_EQ(p.error, "") << r.words.size();
        EXPECT_EQ(motion_of(p.opts), r.moving) << r.words.size();
        EXPECT_EQ(p.opts.auto_point_size, r.auto_size) << r.words.size();
        EXPECT_EQ(p.opts.mode.point_size, r.size) << r.words.size();
    }
    EXPECT_FALSE(parse({}).opts.zoom.has_value()) << "fitted unless asked";
    EXPECT_EQ(parse({"--zoom", "1"}).opts.zoom, 1.0);
    EXPECT_EQ(parse({}).opts.fps, 30);
    EXPECT_FALSE(parse({"scan.laz"}).opts.colour_given);
    EXPECT_TRUE(parse({"scan.laz", "--color", "rgb"}).opts.colour_given);
}

// The README's table of options and --help name the same options, spellings included.
TEST(ParseOptions, TheReadmeTableAndHelpNameTheSameOptions) {
    std::ifstream readme(std::string(VOXEL_TEST_DATA) + "/../../README.md");
    ASSERT_TRUE(readme) << "README.md beside the tests";
    const std::regex name("`(--?[a-z-]+)");
    std::set<std::string> in_table, in_help;
    bool in_options = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) {
            in_options = line == "## Options";
        }
        if (!in_options || line.rfind("| `-", 0) != 0) {
            continue;
        }
        const std::string first = line.substr(0, line.find(" |", 1));
        for (std::sregex_iterator m(first.begin(), first.end(), name), end; m != end; ++m) {
            in_table.insert((*m)[1]);
        }
    }
    std::istringstream help(usage_text());
    const std::regex option("^  (--?[a-z-]+)(, (--?[a-z-]+))?");
    for (std::string line; std::getline(help, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option)) {
            in_help.insert(m[1]);
            if (m[3].matched) {
                in_help.insert(m[3]);
            }
        }
    }
    EXPECT_GT(in_help.size(), 20u);
    EXPECT_EQ(in_table, in_help);
}

TEST(ParseOptions, RejectsBadInputWithOneLineNamingIt) {
    struct row {
        std::vector<std::string> words;
        std::string error;
    };
    std::vector<row> rows = {
        {{"--fast"}, "unknown option '--fast'"},
        {{"-frames"}, "unknown option '-frames'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"--headless=yes"}, "option --headless takes no value"},
        {{"--frames="}, "option --frames needs a positive whole number, not ''"},
        {{"--load="}, "option --load needs a file name"},
        {{"--motion", "spin"}, "option --motion: choose turn, tumble or still, not 'spin'"},
        {{"--zoom", "0"}, "option --zoom needs a number from 0.02 to 50, not '0'"},
        {{"--fps", "0"}, "option --fps needs a whole number from 1 to 1000, not '0'"},
        {{"--output", "v.mp4", "--quality", "64"},
         "option --quality needs a whole number from 0 to 63, not '64'"},
        {{"--output", "v.MP4", "--quality", "52"},
         "option --quality goes from 0 to 51 for H.264 (.mp4, .mkv)"},
        {{"--quality", "20"},
         "option --quality sets a video's quality: give --output a video's name"},
        {{"--memory", "12X"},
         "option --memory needs a size such as 4G, 512M or 1000000, not '12X'"},
        {{"--memory", "0"}, "option --memory needs a size such as 4G, 512M or 1000000, not '0'"},
        {{"--memory", "G"}, "option --memory needs a size such as 4G, 512M or 1000000, not 'G'"},
        {{"--point-size", "big"},
         "option --point-size needs a whole number from 1 to 9 or auto, not 'big'"},
        {{""}, "an empty word where a file name goes"},
        {{"--frames"}, "option --frames needs a value"},
        {{"--frames", "0"}, "option --frames needs a positive whole number, not '0'"},
        {{"--frames", "-3"}, "option --frames needs a positive whole number, not '-3'"},
        {{"--frames", "2.5"}, "option --frames needs a positive whole number, not '2.5'"},
        {{"--frames", "10x"}, "option --frames needs a positive whole number, not '10x'"},
        {{"--frames", " 7"}, "option --frames needs a positive whole number, not ' 7'"},
        {{"--frames", "99999999999999999999999"},
         "option --frames needs a positive whole number, not '99999999999999999999999'"},
        {{"--screenshot"}, "option --screenshot needs a value"},
        {{"--screenshot", ""}, "option --screenshot needs a file name"},
        {{"--object"}, "option --object needs a value"},
        {{"--load"}, "option --load needs a value"},
        {{"--load", ""}, "option --load needs a file name"},
        {{"--threads", "0"}, "option --threads needs a whole number from 1 to 256, not '0'"},
        {{"--threads", "257"}, "option --threads needs a whole number from 1 to 256, not '257'"},
        {{"--threads", "two"}, "option --threads needs a whole number from 1 to 256, not 'two'"},
        {{"--cube-size", "0"}, "option --cube-size needs a whole number from 1 to 500, not '0'"},
        {{"--cube-size", "501"},
         "option --cube-size needs a whole number from 1 to 500, not '501'"},
        {{"--cube-size", "-5"}, "option --cube-size needs a whole number from 1 to 500, not '-5'"},
        {{"--simd", "sse9"},
         "option --simd: unknown level 'sse9' (choose from scalar, avx2, avx512)"},
        {{"--object", ""}, "option --object has an empty name in ''"},
        {{"--object", "cube,"}, "option --object has an empty name in 'cube,'"},
        {{"--object", "cube,,axes"}, "option --object has an empty name in 'cube,,axes'"},
        {{"--object", "rhino"},
         "option --object: unknown object 'rhino' (choose from cube, axes, model)"},
        // Pictures are PNG: another name would hold PNG data under a false extension.
        {{"--screenshot", "x.jpg"},
         "option --screenshot writes PNG: name the file *.png, not 'x.jpg'"},
        {{"--screenshot", "png"}, "option --screenshot writes PNG: name the file *.png, not 'png'"},
        {{"--screenshot", "x.png.tmp"},
         "option --screenshot writes PNG: name the file *.png, not 'x.png.tmp'"},
        {{"--output", "f_%d.jpg"},
         "option --output writes PNG frames (a pattern ending in .png) or a video (.mp4, "
         ".mkv, .webm, .gif), not 'f_%d.jpg'"},
        {{"--output", "f_%d"},
         "option --output writes PNG frames (a pattern ending in .png) or a video (.mp4, "
         ".mkv, .webm, .gif), not 'f_%d'"},
        {{"--output=f.png_%d"},
         "option --output writes PNG frames (a pattern ending in .png) or a video (.mp4, "
         ".mkv, .webm, .gif), not 'f.png_%d'"},
    };
    const std::string size_rule =
        "option --size needs WIDTHxHEIGHT, both even, from 64x64 to 7680x4320, not ";
    for (const char *size :
         {"801x600", "800x601", "0x0", "62x600", "800x62", "7682x4320", "7680x4322", "800", "800x",
          "x600", "800X600", "800x600x2", "-800x600", "800 x 600", "big", ""}) {
        rows.push_back({{"--size", size}, size_rule + "'" + size + "'"});
    }
    for (const row &r : rows) {
        const auto result = parse(r.words);
        EXPECT_EQ(result.error, r.error);
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

} // namespace
