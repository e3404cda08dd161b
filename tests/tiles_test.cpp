// Clouds of several files, as LiDAR is published: drawn together they are one cloud, fitted
// together, the picture exactly that of one file holding them all; loaded clouds are drawn with
// the depth test unless asked otherwise; and a cloud drawn a part at a time becomes, in a script,
// exactly the picture of every point.
#include "io/writers.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

namespace {

// A scene of two halves: ground along x from -200 to 0 and from 0 to 300, points scattered over
// it at map coordinates far from the origin, with colours, intensities and classes.
sample_cloud half(int which, int points) {
    std::mt19937 random(unsigned(17 + which));
    std::uniform_real_distribution<double> u(0, 1);
    sample_cloud c;
    c.attributes = {true, true, true};
    for (int i = 0; i < points; ++i) {
        sample_point p;
        // On a grid of 1/1024: exactly what a LAS file of that scale holds.
        const auto grid = [](double v) { return std::round(v * 1024) / 1024; };
        p.x = grid(640000.0 + (which == 0 ? -200 : 0) + u(random) * (which == 0 ? 200 : 300));
        p.y = grid(5210000.0 + u(random) * 150);
        p.z = grid(300 + 20 * std::sin(p.x / 17) + u(random) * 3);
        p.rgb = std::uint32_t(random() & 0xFFFFFF);
        p.intensity = float(random() % 4000);
        p.classification = std::uint8_t(2 + i % 5);
        c.points.push_back(p);
    }
    return c;
}

sample_cloud both(const sample_cloud &a, const sample_cloud &b) {
    sample_cloud c = a;
    c.points.insert(c.points.end(), b.points.begin(), b.points.end());
    return c;
}

// LAS at the halves' map coordinates, on their grid of 1/1024.
las_options map_las() {
    las_options las;
    las.format = 3;
    las.offset[0] = 640000;
    las.offset[1] = 5210000;
    las.scale = 1.0 / 1024;
    return las;
}

std::string screenshot(const temp_dir &dir, const std::string &args, const std::string &name) {
    const std::string shot = dir.path(name);
    const auto run = run_demo("--headless --frames 1 --view iso --up z " + args +
                              " --screenshot '" + shot + "'");
    EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
    return slurp(shot);
}

std::string loads(const std::vector<std::string> &paths) {
    std::string args;
    for (const std::string &p : paths) {
        args += " --load '" + p + "'";
    }
    return args;
}

TEST(Tiles, FilesDrawnTogetherAreTheFileThatHoldsThemAll) {
    temp_dir dir;
    const sample_cloud a = half(0, 30000), b = half(1, 40000), ab = both(a, b);
    const las_options las = map_las();
    std::filesystem::create_directory(dir.path("tiles"));
    const std::string a_las = dir.write("tiles/a.las", write_las(a, las));
    const std::string b_las = dir.write("tiles/b.las", write_las(b, las));
    // Text beside the tiles, as folders of tiles have it, is not taken for a cloud.
    dir.write("tiles/readme.txt", "Tiles 1 and 2 of the survey, in metres.\n");
    dir.write("tiles/index.csv", "name,points\na.las,30000\n");
    const std::string ab_las = dir.write("ab.las", write_las(ab, las));
    const std::string a_ply = dir.write("a.ply", write_ply(a, "binary_little_endian"));
    const std::string b_ply = dir.write("b.ply", write_ply(b, "binary_little_endian"));
    const std::string ab_ply = dir.write("ab.ply", write_ply(ab, "binary_little_endian"));
    for (const std::string &mode : {std::string(""), std::string("--overwrite"),
                                    std::string("--edl --point-size 2 --color intensity")}) {
        // Placed from the headers' boxes.
        const std::string whole = screenshot(dir, mode + loads({ab_las}), "whole.png");
        EXPECT_TRUE(screenshot(dir, mode + loads({a_las, b_las}), "two.png") == whole) << mode;
        EXPECT_TRUE(screenshot(dir, mode + loads({dir.path("tiles")}), "dir.png") == whole) << mode;
        // Placed from the points, which must then be fitted together.
        const std::string whole_ply = screenshot(dir, mode + loads({ab_ply}), "whole_ply.png");
        EXPECT_TRUE(screenshot(dir, mode + loads({a_ply, b_ply}), "two_ply.png") == whole_ply)
            << mode;
        // Mixed formats: the files have no common box, so they are fitted from their points.
        EXPECT_TRUE(screenshot(dir, mode + loads({a_ply, b_las}), "mixed.png") == whole_ply)
            << mode;
    }
    // In the order given: in record order, later files paint over earlier ones.
    EXPECT_TRUE(screenshot(dir, "--overwrite" + loads({b_ply, a_ply}), "ba.png") !=
                screenshot(dir, "--overwrite" + loads({a_ply, b_ply}), "ab.png"));
}

TEST(Tiles, AFileThatFailsStopsTheRunWithItsLine) {
    temp_dir dir;
    const std::string good = dir.write("a.xyz", "1 2 3\n4 5 6\n");
    const std::string bad = dir.write("b.xyz", "1 2 3\n4 5 six\n");
    std::filesystem::create_directory(dir.path("empty"));
    const struct {
        std::string args, message;
    } rows[] = {
        {loads({good, bad}), bad + ": line 2: "},
        {loads({good, dir.path("none.ply")}), dir.path("none.ply") + ": No such file or directory"},
        {loads({dir.path("empty")}), dir.path("empty") + ": no point cloud files in the directory"},
    };
    for (const auto &r : rows) {
        for (const std::string &window : {std::string("--frames 3"), std::string("")}) {
            // Without --frames, the files are read while frames are drawn: the run still stops.
            const auto run = run_demo("--headless " + window + r.args, "timeout 20");
            EXPECT_EQ(run.status, 1) << r.args << " " << window;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.rfind("voxel-demo: " + r.message, 0), 0u) << run.err;
        }
    }
}

// A tile that holds no points, as a cut of a survey may give, is passed over with a warning among
// others and the rest drawn as if it were not there; alone, or with only other empty tiles, it is
// the error it always was.
TEST(Tiles, AnEmptyTileAmongOthersIsSkippedWithAWarning) {
    temp_dir dir;
    const sample_cloud a = half(0, 20000), b = half(1, 20000);
    const las_options las = map_las();
    std::filesystem::create_directory(dir.path("tiles"));
    const std::string a_las = dir.write("tiles/a.las", write_las(a, las));
    const std::string empty_las = dir.write("tiles/b.las", write_las(sample_cloud{}, las));
    const std::string b_las = dir.write("tiles/c.las", write_las(b, las));
    dir.write("tiles/readme.txt", "Three tiles.\n");
    const std::string a_ply = dir.write("a.ply", write_ply(a, "binary_little_endian"));
    const std::string b_ply = dir.write("b.ply", write_ply(b, "binary_little_endian"));
    const std::string empty_ply = dir.write("e.ply", write_ply(sample_cloud{}, "ascii"));
    const std::string empty_xyz = dir.write("e.xyz", "# no points\n");
    const std::string whole_las = screenshot(dir, loads({a_las, b_las}), "las.png");
    const std::string whole_ply = screenshot(dir, loads({a_ply, b_ply}), "ply.png");
    const auto skipped = [](const std::string &path) {
        return "voxel-demo: " + path + ": warning: the file holds no points; skipped\n";
    };
    const struct {
        std::string args, picture, err;
    } rows[] = {
        {loads({dir.path("tiles")}), whole_las, skipped(empty_las)},
        {loads({empty_ply, a_ply, b_ply}), whole_ply, skipped(empty_ply)},
        {loads({a_ply, empty_xyz, b_ply, empty_ply}), whole_ply,
         skipped(empty_xyz) + skipped(empty_ply)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const std::string shot = dir.path("shot.png");
        std::filesystem::remove(shot);
        const auto run = run_demo("--headless --frames 1 --view iso --up z" + r.args +
                                  " --screenshot '" + shot + "'");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, r.err);
        EXPECT_TRUE(slurp(shot) == r.picture);
    }
    // Nothing left: the first empty file's error, and no warnings.
    for (const std::string &window : {std::string(" --frames 3"), std::string("")}) {
        const auto run =
            run_demo("--headless" + window + loads({empty_ply, empty_xyz}), "timeout 20");
        EXPECT_EQ(run.status, 1) << window;
        EXPECT_EQ(run.err, "voxel-demo: " + empty_ply + ": the file holds no points\n") << window;
    }
}

TEST(LoadedClouds, AreDrawnWithDepthUnlessAskedForRecordOrder) {
    temp_dir dir;
    const std::string cloud = dir.write("c.ply", write_ply(half(0, 20000), "binary_little_endian"));
    const std::string plain = screenshot(dir, loads({cloud}), "a.png");
    EXPECT_TRUE(screenshot(dir, "--depth" + loads({cloud}), "b.png") == plain);
    EXPECT_TRUE(screenshot(dir, "--overwrite" + loads({cloud}), "c.png") != plain);
    const auto run = run_demo("--headless --frames 1 --overwrite --depth" + loads({cloud}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("voxel-demo: option --overwrite draws in record order", 0), 0u);
}

// A script draws every point unless given a budget; with one, its frames go on adding points
// until the picture is whole, and it is then the picture of every point. That it is so for every
// kernel and thread count is proven on the renderer itself; here, with a set-up other than the
// default. A budget larger than the cloud is simply every point.
TEST(Budget, AScriptConvergesToThePictureOfEveryPoint) {
    temp_dir dir;
    const std::string cloud =
        dir.write("c.ply", write_ply(both(half(0, 60000), half(1, 60000)), "binary_little_endian"));
    const std::string all = screenshot(dir, loads({cloud}) + " --edl", "all.png");
    EXPECT_TRUE(screenshot(dir, loads({cloud}) + " --edl --budget all", "all2.png") == all);
    EXPECT_TRUE(screenshot(dir, loads({cloud}) + " --edl --budget 10000000", "big.png") == all);
    const std::string part = dir.path("part.png");
    // 120,000 points, 10,000 a frame: whole after 12 frames.
    const auto run = run_demo(
        "--headless --frames 15 --view iso --edl --budget 10000 --threads 3 --simd scalar" +
        loads({cloud}) + " --screenshot '" + part + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp(part) == all);
    // Fewer frames than it takes: not yet whole.
    const std::string early = dir.path("early.png");
    ASSERT_EQ(run_demo("--headless --frames 3 --view iso --edl --budget 10000" + loads({cloud}) +
                       " --screenshot '" + early + "'")
                  .status,
              0);
    EXPECT_TRUE(slurp(early) != all);
}

} // namespace
