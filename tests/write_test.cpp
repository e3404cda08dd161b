// --write: the loaded LAS and LAZ files' records into one LAS or LAZ file, kept byte for byte,
// with a header that tells the truth, written whole or not at all.
#include "tests/laz_files.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace laz_test;

std::string path_of(const std::string &name) {
    return (data_dir() / name).string();
}

// What a LAS or LAZ file holds: its records as LAS lays them out (decoded when compressed).
std::string records_of(const std::string &file) {
    const std::string bytes = slurp(file);
    if ((static_cast<unsigned char>(bytes[104]) & 0x80) == 0) {
        return las_records(bytes);
    }
    return decode_all(bytes);
}

std::string quoted(const std::string &path) {
    std::string out = "'";
    out += path;
    out += '\'';
    return out;
}

TEST(Write, RecordsAreKeptByteForByteInLasAndLaz) {
    temp_dir dir;
    // Every format written, with and without extra bytes, one point.
    const struct {
        std::string input;
        std::string twin;
    } rows[] = {
        {"f0_v12_2500_c500_laszip.laz", "f0_v12_2500_c500_laszip.las"},
        {"f1_v12_7777_c1000_lazperf.las", "f1_v12_7777_c1000_lazperf.las"},
        {"f2_v12_7777_c3333_laszip.laz", "f2_v12_7777_c3333_laszip.las"},
        {"f3_v12_eb4_2500_c1000_laszip.laz", "f3_v12_eb4_2500_c1000_laszip.las"},
        {"f3_v12_1pt_laszip.laz", "f3_v12_1pt_laszip.las"},
        {"f6_v14_eb7_7777_c3333_lazperf.laz", "f6_v14_eb7_7777_c3333_lazperf.las"},
        {"f7_v14_2500_c1000_laszip.laz", "f7_v14_2500_c1000_laszip.las"},
        {"f8_v14_7777_c3333_laszip.laz", "f8_v14_7777_c3333_laszip.las"},
    };
    for (const auto &r : rows) {
        for (const std::string ending : {".las", ".laz"}) {
            SCOPED_TRACE(r.input + " as " + ending);
            const std::string out = dir.path("out" + ending);
            const auto run =
                run_demo("--load " + quoted(path_of(r.input)) + " --write " + quoted(out));
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string twin = slurp(data_dir() / r.twin);
            EXPECT_TRUE(records_of(out) == las_records(twin));
            const std::string written = slurp(out);
            // The header's counts and bounds are the twin's, which LASzip made true (laz-perf
            // leaves the 1.4 counts by return at zero, and LAS 1.4 wants the legacy counts at
            // zero for formats 6 on, as LASzip leaves them).
            const bool wide = twin[104] >= 6;
            for (std::size_t at : {107u, 111u, 115u, 119u, 123u, 127u}) {
                EXPECT_EQ(field<std::uint32_t>(written, at),
                          wide ? 0u : field<std::uint32_t>(twin, at))
                    << at;
            }
            const bool by_laszip = r.input.find("laszip") != std::string::npos;
            for (std::size_t n = 0; wide && by_laszip && n < 15; ++n) {
                EXPECT_EQ(field<std::uint64_t>(written, 255 + 8 * n),
                          field<std::uint64_t>(twin, 255 + 8 * n))
                    << "return " << n + 1;
            }
            for (std::size_t k = 0; k < 6; ++k) {
                EXPECT_EQ(field<double>(written, 179 + 8 * k), field<double>(twin, 179 + 8 * k));
            }
            if (twin[25] >= 4) {
                EXPECT_EQ(field<std::uint64_t>(written, 247), field<std::uint64_t>(twin, 247));
            }
        }
    }
}

// A cloud of more than one chunk: a LAS file of a test file's records eight times over (62,216
// points), whose LAZ is a chunk of 50,000 points and one of the rest.
TEST(Write, ALargeCloudGoesInChunksAndComesBackWhole) {
    temp_dir dir;
    const std::string twin = slurp(data_dir() / "f3_v12_7777_c1000_laszip.las");
    const std::string records = las_records(twin);
    std::string large = twin.substr(0, field<std::uint32_t>(twin, 96));
    for (int i = 0; i < 8; ++i) {
        large += records;
    }
    set(large, 107, std::uint32_t(8 * 7777));
    const std::string in = dir.path("large.las");
    std::ofstream(in, std::ios::binary) << large;
    const std::string out = dir.path("large.laz");
    const auto run = run_demo("--load " + quoted(in) + " --write " + quoted(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const laz::file_layout layout = layout_of(slurp(out));
    ASSERT_EQ(layout.chunks.size(), 2u);
    EXPECT_EQ(layout.chunks[0].points, 50000u);
    EXPECT_EQ(layout.chunks[1].points, 12216u);
    EXPECT_TRUE(records_of(out) == las_records(large));
}

TEST(Write, TilesGoIntoOneFileOneAfterAnother) {
    temp_dir dir;
    const std::string a = path_of("f3_v12_7777_c1000_laszip.laz");
    const std::string b = path_of("f3_v12_20001_var_lazperf.laz");
    const std::string out = dir.path("both.laz");
    const auto run =
        run_demo("--load " + quoted(a) + " --load " + quoted(b) + " --write " + quoted(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string expected = las_records(slurp(data_dir() / "f3_v12_7777_c1000_laszip.las")) +
                                 las_records(slurp(data_dir() / "f3_v12_20001_var_lazperf.las"));
    EXPECT_TRUE(records_of(out) == expected);
    const std::string written = slurp(out);
    EXPECT_EQ(field<std::uint32_t>(written, 107), 7777u + 20001u);
    EXPECT_EQ(written.substr(26, 5), "MERGE");
}

// Every refusal says why in one line, and leaves no file, or the one there, as it was.
TEST(Write, RefusalsLeaveNothingBehind) {
    temp_dir dir;
    const std::string f3 = quoted(path_of("f3_v12_7777_c1000_laszip.laz"));
    const std::string eb = quoted(path_of("f3_v12_eb4_2500_c1000_laszip.laz"));
    // Format 4: format 1 with an empty wave packet after each record.
    const std::string twin = slurp(data_dir() / "f1_v12_7777_c1000_lazperf.las");
    const auto offset = field<std::uint32_t>(twin, 96);
    std::string waves = twin.substr(0, offset);
    waves[104] = 4;
    set(waves, 105, std::uint16_t(28 + 29));
    for (std::size_t at = offset; at + 28 <= twin.size(); at += 28) {
        waves += twin.substr(at, 28) + std::string(29, '\0');
    }
    const std::string f4 = dir.path("waves.las");
    std::ofstream(f4, std::ios::binary) << waves;
    const std::string ply = dir.path("c.ply");
    {
        std::ofstream(ply) << "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                              "property float y\nproperty float z\nend_header\n1 2 3\n";
    }
    // A link to an input is the input.
    const std::string link = dir.path("link.laz");
    std::filesystem::create_symlink(path_of("f3_v12_7777_c1000_laszip.laz"), link);
    const std::string kept = dir.path("kept.laz");
    { std::ofstream(kept) << "what was there"; }
    const struct {
        std::string args;
        int status;
        std::string says;
        std::string before = "";
    } rows[] = {
        {"--load " + f3 + " --write " + quoted(dir.path("x.ply")), 2, "writes LAS, LAZ or COPC"},
        {"--load " + f3 + " --load " + quoted(ply) + " --write " + quoted(kept), 1,
         "not written together"},
        {"--load " + f3 + " --write " + f3, 2, "names a file given to --load"},
        {"--load " + f3 + " --write " + quoted(link), 2, "names a file given to --load"},
        {"--load " + f3 + " --load " + eb + " --write " + quoted(kept), 1, "record length"},
        {"--load " + quoted(f4) + " --write " + quoted(kept), 1, "point format 4"},
        {"--load " + quoted(dir.path("none.ply")) + " --write " + quoted(kept), 1, "none.ply"},
        // Over the file size limit (8 KiB), as good as a full disk: the LAZ is 61 KB.
        {"--load " + f3 + " --write " + quoted(kept), 1, "File too large", "ulimit -f 8;"},
        {"--load " + f3 + " --write " + quoted(dir.path("no/such/place.laz")), 1,
         "no/such/place.laz"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const auto run = run_demo(r.args, r.before);
        EXPECT_EQ(run.status, r.status);
        // One line saying why; a usage error then points to --help.
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_NE(first.find(r.says), std::string::npos) << run.err;
        const std::string rest = run.err.substr(first.size());
        EXPECT_EQ(rest, r.status == 2 ? "\nTry 'voxel-demo --help' for the options.\n" : "\n");
    }
    EXPECT_EQ(slurp(kept), "what was there");
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.las")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")),
                            std::filesystem::directory_iterator()),
              4)
        << "no temporary file stays";
}

// Points of other formats, and the cube, are laid out anew: LAS 1.4 format 7 with their colours
// (6 without), at the finest power-of-ten scale their box fits in 32 bits, from its least corner.
TEST(Write, OtherFormatsAndTheCubeAreLaidOutAtTheFinestScaleThatFits) {
    temp_dir dir;
    const std::string ply = dir.path("c.ply");
    {
        std::ofstream(ply) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\n"
                              "property double y\nproperty double z\nproperty uchar red\n"
                              "property uchar green\nproperty uchar blue\nend_header\n"
                              "1000.25 -3.5 0.125 255 0 10\n1003.75 -2 0.5 1 2 3\n"
                              "1001 -3 0.25 0 0 0\n";
    }
    const std::string out = dir.path("c.laz");
    auto run = run_demo("--load " + quoted(ply) + " --write " + quoted(out));
    ASSERT_EQ(run.status, 0) << run.err;
    std::string written = slurp(out);
    EXPECT_EQ(written[104] & 0x3F, 7);
    // x spans 3.5: 1e-9 fits (3.5e9 does not, 3.5e8 does at 1e-8); y 1.5, z 0.375.
    EXPECT_EQ(field<double>(written, 131), 1e-8);
    EXPECT_EQ(field<double>(written, 139), 1e-9);
    EXPECT_EQ(field<double>(written, 147), 1e-9);
    EXPECT_EQ(field<double>(written, 155), 1000.0);
    EXPECT_EQ(field<double>(written, 163), -4.0);
    const std::string records = records_of(out);
    ASSERT_EQ(records.size(), 3u * 36);
    EXPECT_EQ(field<std::int32_t>(records, 0), 25000000);        // (1000.25 - 1000) / 1e-8
    EXPECT_EQ(field<std::int32_t>(records, 36 + 4), 2000000000); // (-2 + 4) / 1e-9
    EXPECT_EQ(field<std::uint16_t>(records, 30), 65535);         // red 255
    EXPECT_EQ(field<std::uint16_t>(records, 34), 10 * 257);
    EXPECT_EQ(records[14], 0x11); // one return of one
    EXPECT_EQ(field<std::uint64_t>(written, 247), 3u);
    EXPECT_EQ(field<double>(written, 179), 1003.75); // the largest x

    // The cube: (2 x 3)^3 points 20 apart, blue.
    run = run_demo("--cube-size 3 --write " + quoted(dir.path("cube.las")));
    ASSERT_EQ(run.status, 0) << run.err;
    written = slurp(dir.path("cube.las"));
    EXPECT_EQ(field<std::uint64_t>(written, 247), 216u);
    EXPECT_EQ(field<double>(written, 187), -40.0); // the least x
    EXPECT_EQ(field<double>(written, 179), 60.0);
    const std::string cube = records_of(dir.path("cube.las"));
    ASSERT_EQ(cube.size(), 216u * 36);
    EXPECT_EQ(field<std::uint16_t>(cube, 34), 65535); // blue
    EXPECT_EQ(field<std::uint16_t>(cube, 30), 0);
}

// On a terminal a line tells the points written, the rate and the time left; elsewhere stderr
// stays empty (the tests above).
TEST(Write, ATerminalSeesTheProgress) {
    if (std::system("script -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    }
    temp_dir dir;
    std::string command = "script -qec \"'";
    command += VOXEL_DEMO_PATH;
    command += "' --cube-size 10 --write ";
    command += quoted(dir.path("c.laz"));
    command += "\" /dev/null";
    const auto run = run_command(command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("8,000 of 8,000 points"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" M points/s"), std::string::npos) << run.out;
}

} // namespace
