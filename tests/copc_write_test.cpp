// --write NAME.copc.laz: a COPC file whose hierarchy lists every node once, each node a LAZ chunk
// of points inside its cube, every point in exactly one node, levels thinning the cloud.
#include "io/laz/chunk_decoder.hpp"
#include "tests/laz_files.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

using namespace laz_test;

std::string quoted(const std::string &path) {
    std::string out = "'";
    out += path;
    out += '\'';
    return out;
}

struct copc_node {
    int level, x, y, z;
    std::uint64_t offset;
    std::int32_t bytes, points;
};

// The file's records, one string each, sorted: a multiset to compare.
std::vector<std::string> sorted_records(const std::string &records, std::size_t length) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + length <= records.size(); at += length) {
        out.push_back(records.substr(at, length));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Checks the COPC file's structure against the records it should hold; returns its nodes.
std::vector<copc_node> check_copc(const std::string &copc, const std::string &expected_records) {
    std::vector<copc_node> nodes;
    EXPECT_EQ(copc.substr(0, 4), "LASF");
    EXPECT_EQ(copc[24], 1);
    EXPECT_EQ(copc[25], 4);
    const int format = static_cast<unsigned char>(copc[104]) & 0x3F;
    EXPECT_TRUE(format >= 6 && format <= 8) << format;
    // The info record first, at 375.
    EXPECT_EQ(copc.substr(377, 4), "copc");
    EXPECT_EQ(field<std::uint16_t>(copc, 393), 1);
    EXPECT_EQ(field<std::uint16_t>(copc, 395), 160);
    const std::size_t info = 375 + 54;
    const double centre[3] = {field<double>(copc, info), field<double>(copc, info + 8),
                              field<double>(copc, info + 16)};
    const double half = field<double>(copc, info + 24);
    const auto page_at = field<std::uint64_t>(copc, info + 40);
    const auto page_size = field<std::uint64_t>(copc, info + 48);
    EXPECT_EQ(page_size % 32, 0u);
    // The hierarchy is the extended record the header points to.
    const auto evlr = field<std::uint64_t>(copc, 235);
    EXPECT_EQ(field<std::uint32_t>(copc, 243), 1u);
    EXPECT_EQ(copc.substr(evlr + 2, 4), "copc");
    EXPECT_EQ(field<std::uint16_t>(copc, evlr + 18), 1000);
    EXPECT_EQ(page_at, evlr + 60);
    if (page_at + page_size > copc.size()) {
        ADD_FAILURE() << "the hierarchy runs past the file";
        return nodes;
    }
    const laz::file_layout layout = layout_of(copc);
    const std::uint32_t length = layout.header.record_length;
    const double scale[3] = {field<double>(copc, 131), field<double>(copc, 139),
                             field<double>(copc, 147)};
    const double offset[3] = {field<double>(copc, 155), field<double>(copc, 163),
                              field<double>(copc, 171)};
    laz::chunk_decoder decoder(layout.vlr, length, true);
    std::string all;
    std::set<std::tuple<int, int, int, int>> keys;
    for (std::uint64_t e = page_at; e < page_at + page_size; e += 32) {
        const copc_node n{field<std::int32_t>(copc, e),       field<std::int32_t>(copc, e + 4),
                          field<std::int32_t>(copc, e + 8),   field<std::int32_t>(copc, e + 12),
                          field<std::uint64_t>(copc, e + 16), field<std::int32_t>(copc, e + 24),
                          field<std::int32_t>(copc, e + 28)};
        nodes.push_back(n);
        EXPECT_TRUE(keys.insert({n.level, n.x, n.y, n.z}).second) << "a node listed twice";
        EXPECT_GT(n.points, 0);
        EXPECT_LE(n.points, 100000);
        if (n.offset + std::uint64_t(n.bytes) > copc.size()) {
            ADD_FAILURE() << "a node's chunk runs past the file";
            continue;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(copc.data()) + n.offset;
        EXPECT_EQ(decoder.start(bytes, std::size_t(n.bytes), std::uint64_t(n.points)), "");
        std::string records(std::size_t(n.points) * length, '\0');
        decoder.decode(std::size_t(n.points), reinterpret_cast<unsigned char *>(records.data()));
        EXPECT_FALSE(decoder.failed());
        // Every point inside its node's cube.
        const double size = 2 * half / double(1 << n.level);
        const int key[3] = {n.x, n.y, n.z};
        int outside = 0;
        for (std::size_t at = 0; at < records.size(); at += length) {
            for (int k = 0; k < 3; ++k) {
                const double v =
                    field<std::int32_t>(records, at + 4 * std::size_t(k)) * scale[k] + offset[k];
                const double lo = centre[k] - half + key[k] * size;
                outside += v < lo - 1e-9 * size || v > lo + size * (1 + 1e-9);
            }
        }
        EXPECT_EQ(outside, 0) << "node " << n.level << "-" << n.x << "-" << n.y << "-" << n.z;
        all += records;
    }
    // Every node's parent is a node too: the tree has no holes.
    for (const copc_node &n : nodes) {
        if (n.level > 0) {
            EXPECT_TRUE(keys.count({n.level - 1, n.x / 2, n.y / 2, n.z / 2}))
                << "no parent for " << n.level << "-" << n.x << "-" << n.y << "-" << n.z;
        }
    }
    EXPECT_TRUE(sorted_records(all, length) == sorted_records(expected_records, length))
        << "the nodes hold exactly the points written";
    return nodes;
}

TEST(Copc, NodesHoldEveryPointOnceInsideTheirCubes) {
    temp_dir dir;
    // A scan (the LiDAR-like scene, format 6), a layered test file (format 7) and the cube made
    // anew (format 7): large enough for several levels, and a file of one node.
    const std::string scene = dir.path("scene.las");
    std::string make = MAKE_SCENE_PATH;
    make += " las";
    std::string redirect = ">";
    redirect += quoted(scene);
    ASSERT_EQ(run_command(make, redirect).status, 0);
    struct row {
        std::string load;
        std::string expected_las; // the records the COPC should hold, as a LAS file
        bool levels;
    };
    const std::string cube_las = dir.path("cube.las");
    ASSERT_EQ(run_demo("--cube-size 20 --write " + quoted(cube_las)).status, 0);
    const row rows[] = {
        {"--load " + quoted(scene), scene, true},
        {"--load " + quoted((data_dir() / "f7_v14_2500_c1000_laszip.laz").string()),
         (data_dir() / "f7_v14_2500_c1000_laszip.las").string(), false},
        {"--cube-size 20", cube_las, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.load);
        const std::string out = dir.path("out.copc.laz");
        const auto run = run_demo(r.load + " --write " + quoted(out));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string copc = slurp(out);
        const std::vector<copc_node> nodes = check_copc(copc, las_records(slurp(r.expected_las)));
        ASSERT_FALSE(nodes.empty());
        if (r.levels) {
            // Levels thin the cloud: the root holds at most a grid's worth, spread over the
            // whole cube, and the rest lies deeper.
            std::map<int, std::int64_t> by_level;
            std::int64_t total = 0;
            for (const copc_node &n : nodes) {
                by_level[n.level] += n.points;
                total += n.points;
            }
            EXPECT_GE(by_level.size(), 2u);
            EXPECT_LE(by_level[0], 32768);
            EXPECT_LT(by_level[0], total);
        }
        // And the program reads it back as the same cloud: the same picture as the same points
        // written as LAS (whose header's box, which the fit starts from, is made true alike), at
        // a view that does not depend on the points' order.
        const std::string las = dir.path("same.las");
        ASSERT_EQ(run_demo(r.load + " --write " + quoted(las)).status, 0);
        const std::string a = dir.path("a.png"), b = dir.path("b.png");
        const std::string view = "--headless --frames 1 --view iso --zoom 1 --point-size 1 --load ";
        ASSERT_EQ(run_demo(view + quoted(out) + " --screenshot " + quoted(a)).status, 0);
        ASSERT_EQ(run_demo(view + quoted(las) + " --screenshot " + quoted(b)).status, 0);
        EXPECT_TRUE(slurp(a) == slurp(b));
    }
}

// The fields of a record that LAS 1.4 keeps from older formats, as one comparable string:
// coordinates, intensity, return number and count, class and its flags, scan direction and edge,
// user data, point source, time and colour.
std::string fields_of(const std::string &r, int format) {
    std::string out = r.substr(0, 14);
    const bool wide = format >= 6;
    const unsigned returns = std::uint8_t(r[14]), flags = std::uint8_t(r[15]);
    out += char(wide ? returns & 15 : returns & 7);
    out += char(wide ? returns >> 4 : returns >> 3 & 7);
    out += char(wide ? std::uint8_t(r[16]) : flags & 31);
    out += char(wide ? flags & 7 : flags >> 5);
    out += char(wide ? flags >> 6 : returns >> 6);
    out += r[17];
    out += r.substr(wide ? 20 : 18, 2);
    const bool timed = wide || format == 1 || format == 3;
    out += timed ? r.substr(wide ? 22 : 20, 8) : std::string(8, '\0');
    const bool coloured = format == 2 || format == 3 || format == 7 || format == 8;
    out += coloured ? r.substr(wide ? 30 : format == 3 ? 28 : 20, 6) : std::string(6, '\0');
    return out;
}

std::vector<std::string> sorted_fields(const std::string &records, std::size_t length, int format) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + length <= records.size(); at += length) {
        out.push_back(fields_of(records.substr(at, length), format));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// COPC holds formats 6 to 8: LAS 1.2 records are widened to them, every field kept, the scan
// angle in the finer steps of 1.4.
TEST(Copc, OlderPointFormatsAreWidenedKeepingEveryField) {
    temp_dir dir;
    for (const std::string name : {"f1_v12_7777_c1000_lazperf", "f3_v12_eb4_2500_c1000_laszip"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.path("x.copc.laz");
        const auto run = run_demo("--load " + quoted((data_dir() / (name + ".laz")).string()) +
                                  " --write " + quoted(out));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string copc = slurp(out);
        const laz::file_layout layout = layout_of(copc);
        const int format = layout.header.format;
        const std::string twin = slurp(data_dir() / (name + ".las"));
        EXPECT_EQ(format, twin[104] >= 2 ? 7 : 6);
        EXPECT_EQ(layout.header.record_length,
                  std::uint32_t(format == 7 ? 36 : 30) +
                      (field<std::uint16_t>(twin, 105) - (twin[104] == 3 ? 34u : 28u)));
        const std::string records = decode_all(copc);
        const std::uint32_t length = layout.header.record_length;
        EXPECT_TRUE(sorted_fields(records, length, format) ==
                    sorted_fields(las_records(twin), field<std::uint16_t>(twin, 105), twin[104]));
        // The scan angle: degrees as steps of 0.006 degrees.
        std::map<std::string, int> angles;
        const std::uint16_t old_length = field<std::uint16_t>(twin, 105);
        const std::string old = las_records(twin);
        for (std::size_t at = 0; at < old.size(); at += old_length) {
            angles[old.substr(at, 12)] = static_cast<std::int8_t>(old[at + 16]);
        }
        int wrong = 0;
        for (std::size_t at = 0; at < records.size(); at += length) {
            const int degrees = angles[records.substr(at, 12)];
            wrong += field<std::int16_t>(records, at + 18) != std::lround(degrees / 0.006);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A tree too large for --memory is refused before it is built, in one line: at once when the
// count is known (the cube), once the budget is passed when it is not (a PLY file).
TEST(Copc, ATreeLargerThanTheMemoryAllowedIsRefused) {
    temp_dir dir;
    const std::string ply = dir.path("p.ply");
    {
        std::ofstream out(ply);
        out << "ply\nformat ascii 1.0\nelement vertex 20000\nproperty float x\nproperty float y\n"
               "property float z\nend_header\n";
        for (int i = 0; i < 20000; ++i) {
            out << i << " " << i % 7 << " " << i % 13 << "\n";
        }
    }
    const struct {
        std::string args, says;
    } rows[] = {
        {"--cube-size 100 --memory 100M",
         "COPC of 8,000,000 points needs about 416 MB of memory to build, more than --memory "
         "100 MB allows: write them as .laz"},
        {"--load " + quoted(ply) + " --memory 100K",
         "COPC of these points needs more memory to build than --memory 100000 bytes allows"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const std::string out = dir.path("x.copc.laz");
        const auto run = run_demo(r.args + " --write " + quoted(out));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
