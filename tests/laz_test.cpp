// LAZ: every test file, written by LASzip or laz-perf, decodes to its LAS twin's records byte for
// byte, whole or by ranges of chunks and on any number of threads; what the program keeps of a
// LAZ file is what it keeps of its twin; files of the point formats and compressors no test file
// has, built from the ones there.
#include "io/formats.hpp"
#include "io/las_header.hpp"
#include "io/laz/chunk_driver.hpp"
#include "io/wording.hpp"
#include "tests/laz_files.hpp"
#include "tests/load_cloud.hpp"
#include "tests/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace laz_test;

namespace {

TEST(Laz, EveryFileDecodesToItsTwinsRecordsByteForByte) {
    const std::vector<std::string> files = names();
    ASSERT_EQ(files.size(), 16u);
    for (const std::string &name : files) {
        SCOPED_TRACE(name);
        const std::string laz = data(name + ".laz");
        std::string error;
        layout_of(laz, &error);
        ASSERT_EQ(error, "");
        const std::string expected = las_records(data(name + ".las"));
        for (unsigned threads : {1u, 2u}) {
            const std::string records = decode_all(laz, true, threads);
            ASSERT_EQ(records.size(), expected.size()) << records.substr(0, 200);
            EXPECT_TRUE(records == expected) << threads << " threads";
        }
    }
}

// Where each format keeps the fields the program draws: coordinates and intensity (the first 14
// bytes), the class byte, and colour.
struct drawn_fields {
    std::size_t class_at, rgb_at;
};
drawn_fields drawn(int format) {
    const std::size_t rgb[] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};
    return {format >= 6 ? 16u : 15u, rgb[format]};
}

TEST(Laz, LayersNothingDrawsAreSkippedWithoutChangingTheDrawnFields) {
    for (const std::string &name : names()) {
        SCOPED_TRACE(name);
        const std::string laz = data(name + ".laz");
        const std::string expected = las_records(data(name + ".las"));
        const std::string fast = decode_all(laz, false);
        ASSERT_EQ(fast.size(), expected.size());
        const int format = field<std::uint8_t>(laz, 104) & 0x3F;
        const std::size_t length = field<std::uint16_t>(laz, 105);
        const drawn_fields f = drawn(format);
        for (std::size_t at = 0; at < fast.size(); at += length) {
            const auto same = [&](std::size_t from, std::size_t n) {
                return fast.compare(at + from, n, expected, at + from, n) == 0;
            };
            ASSERT_TRUE(same(0, 14) && same(f.class_at, 1) && (f.rgb_at == 0 || same(f.rgb_at, 6)))
                << "record " << at / length;
        }
    }
}

TEST(Laz, AnyRangeOfChunksDecodesAlone) {
    for (const std::string name :
         {"f3_v12_20001_var_lazperf", "f7_v14_20001_var_lazperf", "f6_v14_7777_c500_laszip"}) {
        SCOPED_TRACE(name);
        const std::string laz = data(name + ".laz");
        const std::string expected = las_records(data(name + ".las"));
        const laz::file_layout layout = layout_of(laz);
        const std::size_t length = layout.header.record_length;
        const std::size_t chunks = layout.chunks.size();
        for (std::size_t first = 0; first < chunks; first += 3) {
            for (std::size_t last = first + 1; last <= chunks; last += 2) {
                const std::size_t from = layout.chunks[first].first_point * length;
                const std::size_t to =
                    (layout.chunks[last - 1].first_point + layout.chunks[last - 1].points) * length;
                EXPECT_TRUE(decode(laz, first, last) == expected.substr(from, to - from))
                    << "chunks " << first << " to " << last;
            }
        }
    }
}

TEST(Laz, ChunksArriveInFileOrderWhateverTheThreads) {
    for (const std::string name :
         {"f6_v14_7777_c500_laszip", "f7_v14_20001_var_lazperf", "f3_v12_20001_var_lazperf"}) {
        const std::string laz = data(name + ".laz");
        const std::string expected = las_records(data(name + ".las"));
        byte_source in(bytes_of(laz), laz.size());
        const laz::file_layout layout = layout_of(laz);
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(name + ", " + std::to_string(threads) + " threads");
            std::string delivered;
            std::size_t largest = 0;
            const std::string error = laz::decode_in_order(
                in, layout, true, threads, [&](const unsigned char *records, std::size_t n) {
                    delivered.append(reinterpret_cast<const char *>(records),
                                     n * layout.header.record_length);
                    largest = std::max(largest, n);
                });
            EXPECT_EQ(error, "");
            EXPECT_TRUE(delivered == expected);
            EXPECT_LE(largest, laz::delivery_points);
        }
    }
}

// Whatever the threads, decoding stops at the first damaged chunk and names it, though a later
// damaged one may be decoded first.
TEST(Laz, TheFirstDamagedChunkIsReportedWhateverTheThreads) {
    parts parts = split(data("f6_v14_7777_c500_laszip.laz"));
    for (std::size_t i : {2u, 9u, 13u}) {
        parts.chunks[i].resize(parts.chunks[i].size() - 40);
    }
    const std::string laz = join(parts);
    byte_source in(bytes_of(laz), laz.size());
    const laz::file_layout layout = layout_of(laz);
    const std::string chunk_2 = "chunk 2 (byte " + std::to_string(layout.chunks[2].offset) + "): ";
    for (unsigned threads : {1u, 2u, 4u}) {
        std::uint64_t delivered = 0;
        const std::string error =
            laz::decode_in_order(in, layout, true, threads,
                                 [&](const unsigned char *, std::size_t n) { delivered += n; });
        EXPECT_EQ(error.rfind(chunk_2, 0), 0u) << threads << " threads: " << error;
        EXPECT_LE(delivered, layout.chunks[3].first_point) << "no point past the damaged chunk";
    }
}

TEST(Laz, TheReaderKeepsWhatItKeepsOfTheTwin) {
    temp_dir dir;
    for (const std::string &name : names()) {
        SCOPED_TRACE(name);
        const auto laz = load_cloud((data_dir() / (name + ".laz")).string(), false);
        const auto las = load_cloud((data_dir() / (name + ".las")).string(), false);
        // The same message, for a file of no points.
        EXPECT_EQ(laz.error.substr(laz.error.find(':') + 1),
                  las.error.substr(las.error.find(':') + 1));
        EXPECT_EQ(laz.cloud.size(), las.cloud.size());
        EXPECT_TRUE(laz.cloud.records == las.cloud.records);
        EXPECT_EQ(laz.cloud.origin, las.cloud.origin);
        EXPECT_EQ(laz.cloud.rgb, las.cloud.rgb);
        EXPECT_EQ(laz.cloud.intensity, las.cloud.intensity);
        EXPECT_EQ(laz.cloud.classification, las.cloud.classification);
    }
}

// For a caller that frames a cloud before its points arrive: the header's bounds, maximum before
// minimum in the file, from LAS and LAZ alike.
TEST(Laz, TheHeadersBoundsAreThereBeforeAnyPoint) {
    for (const std::string name : {"f3_v12_7777_c1000_laszip", "f8_v14_7777_c3333_laszip"}) {
        SCOPED_TRACE(name);
        const laz::file_layout layout = layout_of(data(name + ".laz"));
        const std::string las = data(name + ".las");
        byte_source in(bytes_of(las), las.size());
        las_header plain;
        ASSERT_EQ(read_las_header(in, las.size(), plain), "");
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(layout.header.max[k], field<double>(las, 179 + 16 * k));
            EXPECT_EQ(layout.header.min[k], field<double>(las, 187 + 16 * k));
            EXPECT_EQ(plain.max[k], layout.header.max[k]);
            EXPECT_EQ(plain.min[k], layout.header.min[k]);
            EXPECT_LT(layout.header.min[k], layout.header.max[k]);
        }
    }
}

// The test files taken apart and put back together give the same bytes: the test encoder writes
// chunk tables as LASzip and laz-perf do, so the files built from them below are as theirs.
TEST(Laz, ChunkTablesRebuiltAreTheOriginals) {
    for (const std::string &name : names()) {
        SCOPED_TRACE(name);
        const std::string laz = data(name + ".laz");
        const std::string rebuilt = join(split(laz));
        EXPECT_TRUE(rebuilt == laz);
    }
}

// A wave packet: descriptor 3, offset 4096, 512 bytes, and the return point and steps as floats.
std::string wave_packet() {
    std::string w(29, '\0');
    w[0] = 3;
    set(w, 1, std::uint64_t(4096));
    set(w, 9, std::uint32_t(512));
    set(w, 13, 25.5f);
    set(w, 17, -0.25f);
    set(w, 21, 0.5f);
    set(w, 25, 0.125f);
    return w;
}

std::string each_record_with(const std::string &records, std::size_t length,
                             const std::string &tail) {
    std::string out;
    for (std::size_t at = 0; at < records.size(); at += length) {
        out += records.substr(at, length) + tail;
    }
    return out;
}

// Formats 9 and 10 are 6 and 8 with a wave packet, in a layer of its own. A wave packet that never
// changes in a chunk is stored once, in the chunk's first point, and its layer is empty: so the
// layered test files become files of formats 9 and 10 by adding that layer to every chunk.
TEST(Laz, WavePacketFormatsInLayersDecodeExactly) {
    using enum laz::item_type;
    const struct {
        const char *from;
        int format;
        std::vector<laz::item> items;
        unsigned layers_before; // of the items before the wave packet
    } rows[] = {
        {"f6_v14_7777_c500_laszip", 9, {{point14, 30, 3}, {wavepacket14, 29, 3}}, 9},
        {"f8_v14_7777_c3333_laszip",
         10,
         {{point14, 30, 3}, {rgbnir14, 8, 3}, {wavepacket14, 29, 3}},
         11},
    };
    const std::string wave = wave_packet();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.from);
        const std::string laz = data(std::string(r.from) + ".laz");
        const std::size_t old_length = field<std::uint16_t>(laz, 105);
        parts p = split(laz);
        p.head = with_items(p.head, r.items, r.format, std::uint16_t(old_length + 29));
        for (std::string &c : p.chunks) {
            const std::size_t sizes_end = old_length + 4 + 4 * r.layers_before;
            c = c.substr(0, old_length) + wave + c.substr(old_length, sizes_end - old_length) +
                std::string(4, '\0') + c.substr(sizes_end);
        }
        const std::string built = join(p);
        const std::string expected =
            each_record_with(las_records(data(std::string(r.from) + ".las")), old_length, wave);
        EXPECT_TRUE(decode_all(built, true) == expected);
        temp_dir dir;
        const auto loaded = load_cloud(dir.write("w.laz", built), false);
        const auto twin = load_cloud((data_dir() / (std::string(r.from) + ".las")).string(), false);
        EXPECT_EQ(loaded.error, "");
        EXPECT_TRUE(loaded.cloud.records == twin.cloud.records);
    }
}

// Formats 4 and 5 are 1 and 3 with a wave packet coded in the same stream as the rest, which
// only an encoder could add. A chunk of one point holds it raw: files of one point a chunk, made of
// the first point of each chunk of the test files, load.
TEST(Laz, WavePacketFormatsPointByPointLoad) {
    using enum laz::item_type;
    const struct {
        const char *from;
        int format;
        std::vector<laz::item> items;
    } rows[] = {
        {"f1_v12_7777_c1000_lazperf",
         4,
         {{point10, 20, 2}, {gpstime11, 8, 2}, {wavepacket13, 29, 1}}},
        {"f3_v12_7777_c1000_laszip",
         5,
         {{point10, 20, 2}, {gpstime11, 8, 2}, {rgb12, 6, 2}, {wavepacket13, 29, 1}}},
    };
    const std::string wave = wave_packet();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.from);
        const std::string laz = data(std::string(r.from) + ".laz");
        const std::string twin = las_records(data(std::string(r.from) + ".las"));
        const std::size_t old_length = field<std::uint16_t>(laz, 105);
        const laz::file_layout layout = layout_of(laz);
        parts p = split(laz);
        p.head = with_items(p.head, r.items, r.format, std::uint16_t(old_length + 29));
        set(p.head, layout_of(p.head).vlr_offset + 12, std::uint32_t(1)); // a point a chunk
        set(p.head, 107, std::uint32_t(p.chunks.size()));
        std::string expected;
        for (std::size_t i = 0; i < p.chunks.size(); ++i) {
            const std::string first =
                twin.substr(layout.chunks[i].first_point * old_length, old_length) + wave;
            p.chunks[i] = first + laz_test::empty_stream();
            expected += first;
        }
        const std::string built = join(p);
        EXPECT_TRUE(decode_all(built) == expected);
        temp_dir dir;
        const auto loaded = load_cloud(dir.write("w.laz", built), false);
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(loaded.cloud.size(), p.chunks.size());
    }
}

// A COPC file is LAZ 1.4 of chunks of varying size with its own record first.
TEST(Laz, ACopcFileIsReadAsLaz) {
    const std::string laz = data("f7_v14_20001_var_lazperf.laz");
    parts p = split(laz);
    p.head = with_record_first(p.head, "copc", 1, std::string(160, '\0'));
    const std::string built = join(p);
    EXPECT_TRUE(decode_all(built) == las_records(data("f7_v14_20001_var_lazperf.las")));
}

// The program draws a LAZ file exactly as its twin, in every colour mode the file has data for:
// pointwise and layered, fixed and varying chunks, both encoders, with and without colour.
TEST(Laz, TheProgramsPicturesOfALazFileAndItsTwinAreTheSame) {
    temp_dir dir;
    const struct {
        const char *name;
        bool rgb;
    } files[] = {
        {"f0_v12_2500_c500_laszip", false},     {"f3_v12_20001_var_lazperf", true},
        {"f3_v12_eb4_2500_c1000_laszip", true}, {"f6_v14_eb7_7777_c3333_lazperf", false},
        {"f7_v14_20001_var_lazperf", true},     {"f8_v14_7777_c3333_laszip", true},
    };
    for (const auto &f : files) {
        for (const char *mode : {"rgb", "height", "intensity", "classification"}) {
            if (!f.rgb && std::string(mode) == "rgb") {
                continue;
            }
            SCOPED_TRACE(std::string(f.name) + " " + mode);
            std::string pictures[2];
            for (int i = 0; i < 2; ++i) {
                const std::string shot = dir.path(std::to_string(i) + ".png");
                const auto path = data_dir() / (std::string(f.name) + (i == 0 ? ".laz" : ".las"));
                const auto run =
                    run_demo("--headless --frames 1 --color " + std::string(mode) + " --load '" +
                             path.string() + "' --screenshot '" + shot + "'");
                ASSERT_EQ(run.status, 0) << run.err;
                pictures[i] = slurp(shot);
            }
            EXPECT_GT(pictures[0].size(), 1000u);
            EXPECT_TRUE(pictures[0] == pictures[1]);
        }
    }
}

// The records of a chunk of format 0: its first, then the first with each point's coordinates.
std::string moved_records(const std::string &first,
                          const std::vector<std::array<std::int32_t, 3>> &later) {
    std::string out = first;
    for (const auto &xyz : later) {
        std::string record = first;
        for (std::size_t k = 0; k < 3; ++k) {
            set(record, 4 * k, xyz[k]);
        }
        out += record;
    }
    return out;
}

// Coordinates more than 2^31 apart: every step between them wraps at 32 bits, and a correction of
// exactly -2^31 is its bit count alone. Two chunks of format 0 of such points, x, y and z each
// jumping across the whole range, decode to exactly the points encoded.
TEST(Laz, StepsBeyond32BitsWrapAsTheEncoderWrappedThem) {
    const std::string laz = data("f0_v12_2500_c500_laszip.laz");
    // Intensity 0: the chunk's intensity predictions start there, so that the points after the
    // first keep it with nothing coded.
    const std::string first = patched<std::uint16_t>(
        las_records(data("f0_v12_2500_c500_laszip.las")).substr(0, 20), 12, 0);
    constexpr std::int32_t lowest = INT32_MIN, highest = INT32_MAX;
    std::vector<std::array<std::int32_t, 3>> points;
    for (int i = 0; i < 499; ++i) {
        const std::int32_t small = (i % 7) * 1000 - 3000;
        switch (i % 5) {
        case 0: // far apart: a step of 4,000,000,000 wraps
            points.push_back({i % 2 ? 2'000'000'000 : -2'000'000'000, small, highest});
            break;
        case 1: // exactly 2^31 from the last
            points.push_back(
                {std::int32_t(std::uint32_t(points.back()[0]) + 0x80000000u), lowest, lowest});
            break;
        case 2:
            points.push_back({highest, 0, 0});
            break;
        case 3:
            points.push_back({lowest, highest, small});
            break;
        default:
            points.push_back({small, small, highest - (i % 7) * 1000});
        }
    }
    const std::vector<std::array<std::int32_t, 3>> reversed(points.rbegin(), points.rend());
    parts p = split(laz);
    p.chunks = {point10_chunk(first, points), point10_chunk(first, reversed)};
    set(p.head, 107, std::uint32_t(1000));
    const std::string built = join(p);
    const std::string expected = moved_records(first, points) + moved_records(first, reversed);
    EXPECT_TRUE(decode_all(built) == expected);
    EXPECT_TRUE(decode_all(built, false, 1) == expected);
}

// What other writers mark differently and decodes alike: items of version 4, whose POINT14 is that
// of version 3 (a file of one point has no channel switch, where RGB14 and BYTE14 of version 4
// differ); a chunk size of 0, whose chunk table lists each chunk's points; and compressor 1, one
// stream for all the points and no chunk table, which has no use for a chunk size (the first
// chunk of a test file, alone, is such a stream).
TEST(Laz, WhatOtherWritersMarkDifferentlyDecodesAlike) {
    // Every item of version 4, a chunk size, or the first chunk alone as one stream.
    enum class change { version_4, chunk_size_0, one_stream, one_stream_chunk_size_0 };
    const auto changed = [](std::string laz, change how) {
        const laz::file_layout l = layout_of(laz);
        if (how == change::version_4) {
            for (std::size_t i = 0; i < l.vlr.items.size(); ++i) {
                set(laz, l.vlr_offset + 34 + 6 * i + 4, std::uint16_t(4));
            }
            return laz;
        }
        if (how != change::one_stream) {
            set(laz, l.vlr_offset + 12, std::uint32_t(0));
        }
        if (how == change::chunk_size_0) {
            return laz;
        }
        std::string built = laz.substr(0, l.header.point_offset);
        set(built, l.vlr_offset, std::uint16_t(1));
        set(built, 107, std::uint32_t(l.chunks[0].points));
        return built + laz.substr(l.chunks[0].offset, l.chunks[0].size);
    };
    const struct {
        const char *name, *file;
        change how;
        std::size_t records; // the twin's first
    } rows[] = {
        {"POINT14 version 4", "f6_v14_7777_c500_laszip", change::version_4, 7777},
        {"POINT14 and RGB14 version 4, one point", "f7_v14_1pt_lazperf", change::version_4, 1},
        {"layered, chunk size 0", "f7_v14_20001_var_lazperf", change::chunk_size_0, 20001},
        {"pointwise, chunk size 0", "f3_v12_20001_var_lazperf", change::chunk_size_0, 20001},
        {"one stream", "f2_v12_7777_c3333_laszip", change::one_stream, 3333},
        {"one stream, chunk size 0", "f2_v12_7777_c3333_laszip", change::one_stream_chunk_size_0,
         3333},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string built = changed(data(std::string(r.file) + ".laz"), r.how);
        std::string error;
        const laz::file_layout layout = layout_of(built, &error);
        ASSERT_EQ(error, "");
        const std::string twin = las_records(data(std::string(r.file) + ".las"));
        EXPECT_TRUE(decode_all(built) == twin.substr(0, r.records * layout.header.record_length));
    }
}

// A chunk of points that never change is the densest an encoder writes: within the bound on what
// compressed bytes can hold (about 470 points a byte, where the bound says 1,200), so that the
// bound refuses claims no file can hold without refusing a file that holds them.
TEST(Laz, TheDensestChunkIsWithinTheBoundOfPointsABytesHold) {
    const std::string laz = data("f0_v12_2500_c500_laszip.laz");
    const std::string first = patched<std::uint16_t>(
        las_records(data("f0_v12_2500_c500_laszip.las")).substr(0, 20), 12, 0);
    std::array<std::int32_t, 3> same{};
    std::memcpy(same.data(), first.data(), 12);
    constexpr std::uint32_t points = 400'000;
    parts p = split(laz);
    p.chunks = {point10_chunk(first, std::vector(points - 1, same))};
    set(p.head, 107, points);
    set(p.head, layout_of(p.head).vlr_offset + 12, points);
    const std::string built = join(p);
    std::string error;
    layout_of(built, &error);
    EXPECT_EQ(error, "");
    const std::size_t bytes = p.chunks[0].size();
    EXPECT_GE(laz::most_points(bytes, 20), points);
    EXPECT_LT(laz::most_points(bytes, 20), points * 3) << bytes << " bytes";
    const std::string records = decode_all(built);
    ASSERT_EQ(records.size(), std::size_t(points) * 20);
    EXPECT_EQ(records.compare(records.size() - 20, 20, first), 0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true; // the sanitizer's shadow memory does not fit under a ulimit -v
#else
constexpr bool sanitized = false;
#endif

// A claim the compressed bytes cannot hold is refused before memory is taken for it: the program
// given 9 kB of one stream that claims 2^28 points, in 400 MB of address space, prints one line
// and ends with status 1.
TEST(Laz, AClaimTheBytesCannotHoldTakesNoMemory) {
    const std::string laz = data("f3_v12_7777_c1000_laszip.laz");
    const laz::file_layout l = layout_of(laz);
    std::string one =
        laz.substr(0, l.header.point_offset) + laz.substr(l.chunks[0].offset, l.chunks[0].size);
    set(one, l.vlr_offset, std::uint16_t(1));
    set(one, 107, std::uint32_t(1) << 28);
    temp_dir dir;
    const std::string path = dir.write("claims.laz", one);
    const auto run = run_demo("--headless --frames 1 --load '" + path + "'",
                              sanitized ? "" : "ulimit -v 400000;");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "voxel-demo: " + path +
                           ": byte 107: the header claims 268,435,456 points, more than the " +
                           std::to_string(l.chunks[0].size) +
                           " bytes of compressed points can hold (at most " +
                           with_thousands(laz::most_points(l.chunks[0].size, 34)) + ")\n");
}

// Pointwise chunks say nothing that bounds a table's claim tightly: 2 million honest points, then
// a last chunk of 150 kB that claims the rest of 2^27 points, as many as its bytes could hold,
// and runs out. The memory reserved for the claim is taken no faster than points arrive, so
// reading the file to its refusal takes about what its honest points take, not the 3 GB the
// claim's records and attributes would.
TEST(Laz, ALyingPointwiseTableTakesMemoryOnlyAsPointsArrive) {
    parts p = split(data("f3_v12_20001_var_lazperf.laz"));
    ASSERT_TRUE(p.variable);
    const parts one = p;
    for (int copies = 1; copies < 100; ++copies) {
        p.chunks.insert(p.chunks.end(), one.chunks.begin(), one.chunks.end());
        p.points.insert(p.points.end(), one.points.begin(), one.points.end());
    }
    // The last eight chunks' bytes as one chunk: its first points decode, then its stream fails.
    std::string last;
    for (int k = 0; k < 8; ++k) {
        last = p.chunks.back() + last;
        p.chunks.pop_back();
        p.points.pop_back();
    }
    std::uint64_t honest = 0;
    for (std::uint32_t n : p.points) {
        honest += n;
    }
    p.chunks.push_back(last);
    p.points.push_back(std::uint32_t((1u << 27) - honest));
    set(p.head, 107, std::uint32_t(1) << 27);
    temp_dir dir;
    const std::string path = dir.write("lying.laz", join(p));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const cloud_load loaded = load_cloud(path, false);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NE(loaded.error.find(path + ": chunk "), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.error.find("cannot hold"), std::string::npos) << "the claim was within bounds";
    // 2 million points' records and attributes take 50 MB, the pages taken ahead of them at
    // most four times as much; the claim's whole reservation would be 3.3 GB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 600'000) << "kB";
}

} // namespace
