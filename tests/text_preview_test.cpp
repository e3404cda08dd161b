// A text cloud's preview: points from across the file, taken in a moment.
#include "io/text_preview.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A preview takes points from across the whole file, passing over what is not a point, and
// knows about how many points the file holds.
TEST(TextPreview, PointsFromAcrossTheFileAndAboutHowManyItHolds) {
    temp_dir dir;
    std::string text = "//X Y Z R G B\n";
    for (int i = 0; i < 10000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d %d 1.5 10 20 30\n", i, -i);
        text += line;
        if (i % 1000 == 0) {
            text += "# a comment\n2\n"; // and a line as a PTS count would be
        }
    }
    const text_sample sample = sample_text_points(dir.write("c.xyz", text), 100);
    ASSERT_GE(sample.points.size(), 90u);
    for (const auto &p : sample.points) {
        EXPECT_EQ(p[1], -p[0]);
        EXPECT_EQ(p[2], 1.5);
    }
    EXPECT_LT(sample.points.front()[0], 200) << "from the start";
    EXPECT_GT(sample.points.back()[0], 9700) << "to the end";
    EXPECT_NEAR(double(sample.points_in_file), 10000, 500);
    // Nothing to take: an empty file, a file of names only, none at all.
    EXPECT_TRUE(sample_text_points(dir.write("e.xyz", ""), 10).points.empty());
    EXPECT_TRUE(sample_text_points(dir.write("n.xyz", "x y z\n"), 10).points.empty());
    EXPECT_TRUE(sample_text_points(dir.path("missing.xyz"), 10).points.empty());
}

} // namespace
