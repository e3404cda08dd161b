// What a loaded cloud is shown with when the options leave it to the program: the up axis its
// shape suggests, and the colours that suit what it has.
#include "app/cloud_defaults.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CloudDefaults, TheUpAxisIsTheOneAScanIsClearlyThinnestAlong) {
    struct row {
        std::array<double, 3> size;
        int usual, axis;
        bool from_shape;
    };
    const row rows[] = {
        {{1000, 800, 40}, 1, 2, true}, // a tile: z, whatever the format usually has
        {{500, 30, 400}, 2, 1, true},  // a mesh standing on y
        {{10, 1000, 990}, 2, 0, true}, // on its side
        {{100, 90, 60}, 1, 1, false},  // a statue: no clear answer, the format's usual axis
        {{100, 100, 50}, 2, 2, true},  // exactly half: thin enough
        {{0, 0, 0}, 1, 1, false},      // a single point
        {{0, 5, 0}, 2, 2, false},      // a line: two axes equally thin
    };
    for (const row &r : rows) {
        const up_guess g = guess_up_axis(r.size, r.usual);
        EXPECT_EQ(g.axis, r.axis) << r.size[0] << " " << r.size[1] << " " << r.size[2];
        EXPECT_EQ(g.from_shape, r.from_shape) << r.size[0] << " " << r.size[1] << " " << r.size[2];
    }
}

TEST(CloudDefaults, ColoursSuitWhatTheCloudHas) {
    struct row {
        colour_sources has;
        colour_mode mode;
    };
    const row rows[] = {
        {{true, false, true, true}, colour_mode::rgb},        // its own colours first
        {{true, true, true, true}, colour_mode::intensity},   // 8-bit colours, a flat scan
        {{true, true, false, false}, colour_mode::height},    // 8-bit colours, nothing else
        {{false, false, true, true}, colour_mode::intensity}, // a road: its markings
        {{false, false, true, false}, colour_mode::height},   // hills: their heights
        {{false, false, false, true}, colour_mode::height},
    };
    for (const row &r : rows) {
        EXPECT_EQ(suited_colour(r.has), r.mode);
    }
    EXPECT_TRUE(flat_cloud({1000, 800, 19}, 2));
    EXPECT_FALSE(flat_cloud({1000, 800, 21}, 2));
    EXPECT_TRUE(flat_cloud({1000, 10, 800}, 1));
}

// A guess is said in one line, and files whose axes disagree are told; an axis given is not
// guessed.
TEST(CloudDefaults, AGuessedUpAxisIsSaidAndDisagreementsTold) {
    temp_dir dir;
    const std::string flat = dir.write("flat.xyz", "0 0 0\n100 0 1\n0 100 2\n100 100 3\n"),
                      standing = dir.write("standing.xyz", "0 0 0\n100 1 0\n0 2 100\n100 3 100\n");
    const auto one = run_demo("--headless --frames 1 '" + flat + "'");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "voxel-demo: " + flat +
                           ": z taken as up, the axis the cloud is thinnest along; --up x, y or "
                           "z to choose\n");
    const auto both = run_demo("--headless --frames 1 '" + flat + "' '" + standing + "'");
    EXPECT_EQ(both.status, 0);
    EXPECT_NE(both.err.find("voxel-demo: warning: " + standing + " has y up, " + flat +
                            " has z: z taken for all; --up x, y or z to choose\n"),
              std::string::npos)
        << both.err;
    EXPECT_EQ(run_demo("--headless --frames 1 --up y '" + flat + "'").err, "");
}

// A script's turn goes by its frames at --fps, so that it draws the same frames on any machine:
// half a turn is 300 frames at 30 a second, 150 at 15.
TEST(CloudDefaults, AScriptTurnsAtItsFramesPerSecond) {
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += std::to_string(i % 20 * 5) + " " + std::to_string(i / 20 * 5) + " " +
                std::to_string(i % 7) + "\n";
    }
    const std::string cloud = dir.write("c.xyz", text);
    const auto shot = [&](const std::string &args, const std::string &name) {
        const auto run = run_demo("--headless --up z " + args + " --screenshot '" + dir.path(name) +
                                  "' '" + cloud + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        return slurp(dir.path(name));
    };
    const std::string at_30 = shot("--frames 301", "a.png"),
                      at_15 = shot("--frames 151 --fps 15", "b.png");
    EXPECT_EQ(at_30, at_15);
    EXPECT_NE(at_30, shot("--frames 1", "c.png")) << "it turned";
    // From the iso view, framed for the whole turn as a turntable is.
    shot("--turntable 1 --output '" + dir.path("t_%d.png") + "'", "d.png");
    EXPECT_EQ(shot("--frames 1", "e.png"), slurp(dir.path("t_0.png")));
}

} // namespace
