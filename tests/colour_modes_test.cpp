// Colouring a cloud by its attributes: each mode on a small cloud whose attributes are known.
#include "app/colour_modes.hpp"
#include "io/writers.hpp"
#include "tests/load_cloud.hpp"
#include "tests/program.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Five points one above the other along z, with intensities 0 to 400 and five classes.
point_cloud small_cloud() {
    sample_cloud cloud;
    cloud.attributes = {true, true, true};
    const std::uint8_t classes[] = {2, 5, 6, 9, 200};
    for (int i = 0; i < 5; ++i) {
        sample_point p;
        p.z = i * 10;
        p.rgb = 0x010203u * std::uint32_t(i + 1);
        p.intensity = float(i * 100);
        p.classification = classes[i];
        cloud.points.push_back(p);
    }
    temp_dir dir;
    auto loaded = load_cloud(dir.write("c.pcd", write_pcd(cloud, "binary")), false);
    EXPECT_EQ(loaded.error, "");
    return loaded.cloud;
}

std::vector<std::uint32_t> colours_of(const point_cloud &cloud) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        out.push_back(std::uint32_t(cloud.records[4 * i + 3]));
    }
    return out;
}

TEST(ColourModes, EachModeColoursByItsAttribute) {
    point_cloud cloud = small_cloud();
    // Heights over the 1st to 99th percentile (of five: the lowest and the fourth).
    apply_colours(cloud, colour_mode::height, 2);
    EXPECT_EQ(colours_of(cloud),
              (std::vector<std::uint32_t>{0x440154, height_colour(1 / 3.0), height_colour(2 / 3.0),
                                          0xFDE725, 0xFDE725}));
    EXPECT_EQ(height_colour(0.5), 0x21918Cu);
    apply_colours(cloud, colour_mode::intensity, 2);
    const auto greys = colours_of(cloud);
    // Grey levels over the 1st to 99th percentile: brighter with intensity, the top saturated.
    for (std::size_t i = 0; i + 1 < greys.size(); ++i) {
        EXPECT_LE(greys[i] & 0xFF, greys[i + 1] & 0xFF);
        EXPECT_EQ(greys[i] >> 16, greys[i] & 0xFF) << "grey";
    }
    EXPECT_LT(greys[0] & 0xFF, greys[1] & 0xFF);
    EXPECT_LT(greys[1] & 0xFF, greys[2] & 0xFF);
    EXPECT_GT(greys.front(), 0u) << "the lowest still shows on black";
    EXPECT_EQ(greys.back(), 0xFFFFFFu);
    apply_colours(cloud, colour_mode::classification, 2);
    EXPECT_EQ(colours_of(cloud),
              (std::vector<std::uint32_t>{class_colour(2), class_colour(5), class_colour(6),
                                          class_colour(9), class_colour(200)}));
    EXPECT_EQ(class_colour(2), 0xA6763Cu) << "ground brown";
    EXPECT_EQ(class_colour(6), 0xDC3228u) << "building red";
    apply_colours(cloud, colour_mode::rgb, 2);
    EXPECT_EQ(colours_of(cloud),
              (std::vector<std::uint32_t>{0x010203, 0x020406, 0x030609, 0x04080C, 0x050A0F}));
}

// A few stray points far above and below a scan leave its ramp to the scan itself.
TEST(ColourModes, StrayHeightsDoNotSqueezeTheRamp) {
    point_cloud cloud;
    for (int i = 0; i <= 1000; ++i) {
        const float z = i == 0 ? -5000.0f : i == 1000 ? 9000.0f : float(i);
        cloud.records.insert(cloud.records.end(), {0.0f, 0.0f, z, 0.0f});
    }
    apply_colours(cloud, colour_mode::height, 2);
    const auto colours = colours_of(cloud);
    EXPECT_EQ(colours[500], height_colour(0.5)) << "the middle of the scan, the middle of the ramp";
    EXPECT_EQ(colours[0], height_colour(0));
    EXPECT_EQ(colours[1000], height_colour(1));
}

TEST(ColourModes, MissingAttributesAreNamedAndSkippedWhenCycling) {
    temp_dir dir;
    point_cloud plain = load_cloud(dir.write("p.xyz", "1 2 3\n4 5 6\n"), false).cloud;
    EXPECT_EQ(missing_for(plain, colour_mode::intensity), "no intensities");
    EXPECT_EQ(missing_for(plain, colour_mode::classification), "no classification");
    EXPECT_EQ(missing_for(plain, colour_mode::height), "");
    EXPECT_EQ(missing_for(plain, colour_mode::rgb), "no colours");
    // C passes over the one colour a cloud without colours would be drawn in: height is all
    // it has.
    EXPECT_EQ(next_colour_mode(plain, colour_mode::rgb), colour_mode::height);
    EXPECT_EQ(next_colour_mode(plain, colour_mode::height), colour_mode::height);
    const point_cloud rich = small_cloud();
    EXPECT_EQ(next_colour_mode(rich, colour_mode::height), colour_mode::intensity);
    EXPECT_EQ(next_colour_mode(rich, colour_mode::classification), colour_mode::rgb);

    const std::string xyz = dir.write("q.xyz", "1 2 3\n4 5 6\n");
    const auto run = run_demo("--headless --frames 1 --color classification --load '" + xyz + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "voxel-demo: " + xyz +
                           ": --color classification needs what the file does not have: no "
                           "classification\n");
    const auto cube = run_demo("--headless --frames 1 --color intensity");
    EXPECT_EQ(cube.status, 2);
}

} // namespace
