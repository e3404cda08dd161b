// The draw modes against plain references: the depth test keeps, on every pixel, the point with
// the smallest depth and then the smallest colour, whatever the kernel, the threads, the way the
// threads split the work and the record order; squares cover exactly their clipped N x N pixels;
// eye-dome lighting shades as its formula says.
#include "render/device.hpp"
#include "render/edl.hpp"
#include "render/projection.hpp"
#include "render/renderer.hpp"
#include "render/voxel.hpp"
#include "tests/canvas.hpp"
#include "tests/kernel_configs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using pixels = std::vector<std::uint32_t>;

// ---- plain references, one point at a time ----

// A picture's size; the demo's unless a test asks for another.
struct picture {
    int width = 800, height = 600;
    std::size_t words() const { return std::size_t(width) * std::size_t(height); }
};

// The pixel `put_pixel` would write, and the point's depth; false if it writes none.
bool reference_pixel(const view &v, const float *record, long &offset, float &d, picture pic = {}) {
    const perspective p = perspective::of(pic.width, pic.height);
    const projected q = project(v.m, p.focal, record[0], record[1], record[2]);
    d = q.d;
    if (!inside_window(p, q)) {
        return false;
    }
    offset = pixel_offset(p.centre, pic.width * 4, static_cast<int>(q.px), static_cast<int>(q.py));
    return inside_pixel_memory(p, offset);
}

// Every pixel a point covers: its own, or its clipped square.
std::vector<long> covered(long offset, int size, picture pic) {
    const long row = offset / (pic.width * 4), column = offset % (pic.width * 4) / 4;
    std::vector<long> out;
    for (long r = row - (size - 1) / 2; r <= row + size / 2; ++r) {
        for (long c = column - (size - 1) / 2; c <= column + size / 2; ++c) {
            if (size == 1 || (r >= 0 && r < pic.height && c >= 0 && c < pic.width)) {
                out.push_back(size == 1 ? offset / 4 : r * pic.width + c);
            }
        }
    }
    return out;
}

pixels reference_depth(const view &v, const std::vector<float> &records, int size = 1,
                       picture pic = {}) {
    std::map<long, std::uint64_t> nearest; // word -> depth bits above colour
    for (std::size_t i = 0; i < records.size(); i += 4) {
        long offset = 0;
        float d = 0;
        if (!reference_pixel(v, &records[i], offset, d, pic) || !(d > 0)) {
            continue;
        }
        const std::uint64_t key = std::uint64_t(std::bit_cast<std::uint32_t>(d)) << 32 |
                                  std::uint32_t(static_cast<int>(records[i + 3]));
        for (long word : covered(offset, size, pic)) {
            const auto [at, fresh] = nearest.emplace(word, key);
            at->second = fresh ? key : std::min(at->second, key);
        }
    }
    pixels out(pic.words(), 0);
    for (const auto &[word, key] : nearest) {
        out[std::size_t(word)] = std::uint32_t(key);
    }
    return out;
}

pixels reference_squares(const view &v, const std::vector<float> &records, int size,
                         picture pic = {}) {
    pixels out(pic.words(), 0);
    for (std::size_t i = 0; i < records.size(); i += 4) {
        long offset = 0;
        float d = 0;
        if (reference_pixel(v, &records[i], offset, d, pic)) {
            for (long word : covered(offset, size, pic)) {
                out[std::size_t(word)] = std::uint32_t(static_cast<int>(records[i + 3]));
            }
        }
    }
    return out;
}

// ---- the renderer, in every configuration ----

struct config {
    kernel_config kernel;
    bool small_strategy; // every way of splitting the work tried on small clouds
    std::string name() const {
        return kernel.name() + (small_strategy ? " (small thresholds)" : "");
    }
};

std::vector<config> configs() {
    std::vector<config> out;
    for (const kernel_config &k : kernel_configs({1, 2, 3})) {
        out.push_back({k, false});
        out.push_back({k, true});
    }
    return out;
}

// Thresholds low enough that a cloud of a few thousand points is shared, drawn in layers,
// streamed and sorted by band.
constexpr draw_strategy small_thresholds{.parallel_from = 64,
                                         .layered_from = 4096,
                                         .streaming_from = 4096,
                                         .binned_from = 256,
                                         .spread_cover = 0};

pixels draw(const config &c, const view &v, const draw_mode &mode,
            const std::vector<float> &records, picture pic = {}) {
    depth_picture p(pic.width, pic.height);
    const render_device device{p.target, v, mode};
    renderer r(c.kernel.threads);
    r.set_simd_level(c.kernel.level);
    if (c.small_strategy) {
        r.set_strategy(small_thresholds);
    }
    // Two draws of halves, as two objects of one frame.
    const int half = int(records.size() / 8);
    r.draw(device, records.data(), half);
    r.draw(device, records.data() + 4L * half, int(records.size() / 4) - half);
    r.finish(device);
    EXPECT_TRUE(p.depth_empty()) << "the plane is left empty";
    return p.pixels;
}

// Mixed colours crowded onto few pixels, points behind the viewer, points at d = 0 and equal
// depths with different colours: everything that decides a pixel in depth mode.
std::vector<float> awkward_cloud() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-700.0f, 700.0f), crowd(-25.0f, 25.0f);
    std::vector<float> out;
    for (int i = 0; i < 30000; ++i) {
        const bool crowded = i % 2 == 0;
        out.insert(out.end(), {crowded ? crowd(random) : spread(random),
                               crowded ? crowd(random) : spread(random), spread(random),
                               float(random() & 0xFFFFFF)});
    }
    for (float z : {-2000.0f, -2500.0f, -4000.0f}) { // d = 0, and behind the viewer
        out.insert(out.end(), {100, 100, z, 255});
    }
    for (std::uint32_t colour : {0x00FF00u, 0x0000FFu, 0xFF0000u, 0x0000FEu}) {
        out.insert(out.end(), {-50, 40, 300, float(colour)}); // one depth, four colours
    }
    return out;
}

std::vector<float> reversed(const std::vector<float> &records) {
    std::vector<float> out;
    for (std::size_t i = records.size(); i >= 4; i -= 4) {
        out.insert(out.end(), records.begin() + long(i) - 4, records.begin() + long(i));
    }
    return out;
}

TEST(DepthMode, KeepsTheNearestPointWhateverTheKernelThreadsOrRecordOrder) {
    draw_mode depth;
    depth.depth = true;
    const struct {
        const char *name;
        std::vector<float> records;
        view v;
    } rows[] = {
        {"cube, turned", cube(25), view_from_angles(-37, 0, 37)},
        {"cube, edge on", cube(25), view_from_angles(-90, 0, 90)},
        {"cube, tilted", cube(25), view_from_angles(-200, 15, 160)},
        {"awkward", awkward_cloud(), view_from_angles(0, 0, 0)},
        {"awkward, reversed", reversed(awkward_cloud()), view_from_angles(0, 0, 0)},
        {"awkward, turned", awkward_cloud(), view_from_angles(-70, 20, 10)},
    };
    for (const auto &r : rows) {
        const pixels expected = reference_depth(r.v, r.records);
        for (const config &c : configs()) {
            EXPECT_EQ(differences(draw(c, r.v, depth, r.records), expected), 0)
                << r.name << ", " << c.name();
        }
    }
    // The tie: one depth, four colours; the smallest colour word wins.
    const pixels tie = draw(configs()[0], view_from_angles(0, 0, 0), depth, awkward_cloud());
    long offset = 0;
    float d = 0;
    const float point[] = {-50, 40, 300, 0};
    ASSERT_TRUE(reference_pixel(view_from_angles(0, 0, 0), point, offset, d));
    EXPECT_EQ(tie[std::size_t(offset / 4)], 0x0000FEu);
}

TEST(DepthMode, PointsBehindTheViewerOrAtItsDepthAreNotDrawn) {
    // Drawn alone, each would land in the window without the depth test.
    draw_mode depth;
    depth.depth = true;
    for (float z : {-2000.0f, -2000.5f, -3000.0f}) {
        const std::vector<float> behind{100, 100, z, 255, 0, 0, z, 255};
        for (const config &c : configs()) {
            const pixels drawn = draw(c, view_from_angles(0, 0, 0), depth, behind);
            EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0u), 800 * 600) << z << c.name();
        }
    }
}

// Points whose pixels are the window's corners and edges, and the middle.
std::vector<float> edge_points() {
    std::vector<float> out;
    const float colours[] = {float(0xFF0000), float(0x00FF00), float(0x0000FF), float(0xFFFF00)};
    int k = 0;
    // Projected x = x * 800 / 2000 at z = 0: x = 2.5 * pixels from the centre.
    for (float x : {-999.0f, -997.5f, 0.0f, 997.5f, 1000.0f}) {
        for (float y : {-749.0f, -747.5f, 0.0f, 747.5f, 750.0f}) {
            out.insert(out.end(), {x, y, float(k % 7) * 10, colours[k % 4]});
            ++k;
        }
    }
    return out;
}

TEST(PointSize, SquaresAreClippedToTheWindowInBothModes) {
    const view v = view_from_angles(0, 0, 0);
    const auto records = edge_points();
    for (int size = 1; size <= max_point_size; ++size) {
        draw_mode squares, nearest;
        squares.point_size = nearest.point_size = size;
        nearest.depth = true;
        const pixels painted = reference_squares(v, records, size);
        const pixels kept = reference_depth(v, records, size);
        for (const config &c : configs()) {
            EXPECT_EQ(differences(draw(c, v, squares, records), painted), 0)
                << "size " << size << ", " << c.name();
            EXPECT_EQ(differences(draw(c, v, nearest, records), kept), 0)
                << "depth, size " << size << ", " << c.name();
        }
    }
}

TEST(PointSize, LaterRecordsWinOverlappingSquaresAndOneIsTodaysDrawing) {
    const view v = view_from_angles(-30, 0, 30);
    std::vector<float> records = cube(12);
    for (std::size_t i = 3; i < records.size(); i += 4) {
        records[i] = float((i * 2654435761u) & 0xFFFFFF);
    }
    for (int size : {1, 2, 3, 8}) {
        draw_mode squares;
        squares.point_size = size;
        const pixels expected = reference_squares(v, records, size);
        for (const config &c : configs()) {
            EXPECT_EQ(differences(draw(c, v, squares, records), expected), 0)
                << "size " << size << ", " << c.name();
        }
    }
}

// ---- eye-dome lighting ----

TEST(EyeDomeLighting, NeighbourOffsetsForARadius) {
    using offsets = std::array<std::pair<int, int>, 8>;
    EXPECT_EQ(edl_neighbours(1.4f),
              (offsets{{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}}));
    EXPECT_EQ(edl_neighbours(3.0f),
              (offsets{{{3, 0}, {2, 2}, {0, 3}, {-2, 2}, {-3, 0}, {-2, -2}, {0, -3}, {2, -2}}}));
}

// The formula, directly, in double precision.
std::uint32_t expected_shade(const std::map<int, std::pair<float, std::uint32_t>> &lit, int row,
                             int column, float radius, float strength, picture pic) {
    const auto [d, colour] = lit.at(row * pic.width + column);
    double response = 0;
    for (const auto &[dc, dr] : edl_neighbours(radius)) {
        const int r = row + dr, c = column + dc;
        const auto n = lit.find(r * pic.width + c);
        if (r < 0 || r >= pic.height || c < 0 || c >= pic.width || n == lit.end()) {
            continue; // far away: nothing to add
        }
        response += std::max(0.0, std::log2(double(d)) - std::log2(double(n->second.first)));
    }
    const double shade = std::exp(-300.0 * strength * response / 8.0);
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        out |= std::uint32_t(std::ceil(double(colour >> shift & 0xFFu) * shade)) << shift;
    }
    return out;
}

TEST(EyeDomeLighting, ShadesAsTheFormulaSaysOnAHandMadeDepthPlane) {
    for (const picture pic : {picture{}, picture{640, 1000}, picture{1920, 1080}}) {
        const int w = pic.width, h = pic.height;
        // A step (a near square in front of a far one), a slope, lone points, and pixels at the
        // window's corners and edges.
        std::map<int, std::pair<float, std::uint32_t>> lit;
        for (int r = 100; r < 140; ++r) {
            for (int c = 100; c < 140; ++c) {
                const bool near = r >= 110 && r < 130 && c >= 110 && c < 130;
                lit[r * w + c] = {near ? 1900.0f : 2100.0f, 0x80C0FFu};
            }
        }
        for (int c = 300; c < 360; ++c) {
            lit[200 * w + c] = {2000.0f + float(c - 300) * 3.0f, 0xFFFFFFu};
        }
        for (int at : {0, w - 1, (h - 1) * w, (h - 1) * w + w - 1, 300 * w, 400 * w + 401}) {
            lit[at] = {1500.0f, 0x010101u};
        }
        lit[400 * w + 400] = {1000.0f, 0x102030u};
        for (float strength : {1.0f, 0.2f}) {
            for (int threads : {1, 2, 3}) {
                renderer r(threads);
                depth_picture p(w, h);
                pixels &memory = p.pixels;
                render_device device{p.target, {}, {}};
                device.mode.depth = device.mode.edl = true;
                device.mode.edl_strength = strength;
                for (const auto &[at, point] : lit) {
                    p.depth.depth[std::size_t(at)] = std::bit_cast<std::uint32_t>(point.first);
                    memory[std::size_t(at)] = point.second;
                }
                r.depths_written(p.target);
                r.finish(device);
                int wrong = 0, brighter = 0, dark = 0;
                for (const auto &[at, point] : lit) {
                    const std::uint32_t want =
                        expected_shade(lit, at / w, at % w, 1.4f, strength, pic);
                    const std::uint32_t got = memory[std::size_t(at)];
                    for (int shift : {0, 8, 16}) {
                        const int g = int(got >> shift & 0xFF), wanted = int(want >> shift & 0xFF);
                        const int before = int(point.second >> shift & 0xFF);
                        wrong += std::abs(g - wanted) > 1; // rounding at a ceiling
                        brighter += g > before;
                    }
                    dark += got == 0;
                }
                const std::string where = std::to_string(w) + "x" + std::to_string(h) +
                                          ", strength " + std::to_string(strength) + ", threads " +
                                          std::to_string(threads);
                EXPECT_EQ(wrong, 0) << where;
                EXPECT_EQ(brighter, 0) << where;
                EXPECT_EQ(dark, 0) << where;
                EXPECT_EQ(std::count(memory.begin(), memory.end(), 0u),
                          long(pic.words()) - long(lit.size()))
                    << "the background stays black, " << where;
                EXPECT_TRUE(p.depth_empty());
                // The far square darkens where the near one stands in front of it, not
                // elsewhere; the near square does not darken at all.
                EXPECT_LT(memory[std::size_t(109 * w + 115)] & 0xFF,
                          memory[std::size_t(102 * w + 120)] & 0xFF);
                EXPECT_EQ(memory[std::size_t(102 * w + 120)], 0x80C0FFu);
                EXPECT_EQ(memory[std::size_t(110 * w + 115)], 0x80C0FFu);
            }
        }
    }
}

TEST(DrawModes, DepthAndSquaresAtOtherPictureSizesMatchTheReferences) {
    draw_mode depth, squares, both;
    depth.depth = both.depth = true;
    squares.point_size = 3;
    both.point_size = 4;
    const std::vector<float> cloud = awkward_cloud();
    for (const picture pic : {picture{1920, 1080}, picture{640, 1000}}) {
        const view v = view_from_angles(-40, 10, 25);
        const pixels nearest = reference_depth(v, cloud, 1, pic);
        const pixels painted = reference_squares(v, cloud, 3, pic);
        const pixels nearest_squares = reference_depth(v, cloud, 4, pic);
        for (const config &c : configs()) {
            const std::string where =
                std::to_string(pic.width) + "x" + std::to_string(pic.height) + ", " + c.name();
            EXPECT_EQ(differences(draw(c, v, depth, cloud, pic), nearest), 0) << where;
            EXPECT_EQ(differences(draw(c, v, squares, cloud, pic), painted), 0) << where;
            EXPECT_EQ(differences(draw(c, v, both, cloud, pic), nearest_squares), 0) << where;
        }
    }
}

// Nothing of one renderer's draw is kept anywhere another can see: two renderers with different
// threads, drawing at the same time on two threads of the program, each get exactly the picture
// they get alone. One draws with depth and eye-dome lighting, the other in record order.
// One frame of `records` by `r`, at 800x600 with a depth plane, finished.
pixels frame_of(renderer &r, const view &v, const draw_mode &mode,
                const std::vector<float> &records) {
    depth_picture p;
    const render_device device{p.target, v, mode};
    r.draw(device, records.data(), int(records.size() / 4));
    r.finish(device);
    return p.pixels;
}

// A renderer's layers hold what the modes drawn so far have used, and grow when another mode
// comes: one renderer going from mode to mode frame after frame, its threads drawing in layers,
// still gives each mode's picture.
TEST(Renderer, SwitchingModesFrameAfterFrameKeepsEveryModesPicture) {
    const std::vector<float> records = cube(40); // runs of 65,536 points: 8 of them to share
    const view v = view_from_angles(-70, 20, 10);
    draw_mode plain, depth;
    depth.depth = true;
    const pixels want_plain = reference_squares(v, records, 1),
                 want_depth = reference_depth(v, records);
    for (int threads : {2, 3}) {
        renderer r(threads);
        r.set_strategy(small_thresholds); // layers from 4,096 points
        for (int frame = 0; frame < 6; ++frame) {
            const bool with_depth = frame % 3 != 0;
            const pixels memory = frame_of(r, v, with_depth ? depth : plain, records);
            EXPECT_EQ(differences(memory, with_depth ? want_depth : want_plain), 0)
                << threads << " threads, frame " << frame;
        }
    }
}

TEST(Renderer, TwoRenderersDrawIndependentlyAtTheSameTime) {
    const std::vector<float> cloud = awkward_cloud(), big = cube(40);
    const view v = view_from_angles(-20, 5, 60);
    struct job {
        int threads;
        const std::vector<float> *records;
        draw_mode mode;
        pixels want;
        int frames_right = 0;
    };
    draw_mode lit;
    lit.depth = lit.edl = true;
    job jobs[] = {{1, &cloud, lit, {}}, {3, &big, draw_mode{}, reference_squares(v, big, 1)}};
    {
        renderer alone(1);
        jobs[0].want = frame_of(alone, v, jobs[0].mode, *jobs[0].records);
        ASSERT_GT(std::count_if(jobs[0].want.begin(), jobs[0].want.end(), [](auto w) { return w; }),
                  1000);
    }
    const auto work = [&](job &j) {
        renderer r(j.threads);
        // The threads share even small draws.
        r.set_strategy({.parallel_from = 64,
                        .layered_from = 1 << 30,
                        .streaming_from = 1 << 30,
                        .binned_from = 256});
        for (int frame = 0; frame < 20; ++frame) {
            j.frames_right += differences(frame_of(r, v, j.mode, *j.records), j.want) == 0;
        }
    };
    std::thread other(work, std::ref(jobs[1]));
    work(jobs[0]);
    other.join();
    EXPECT_EQ(jobs[0].frames_right, 20);
    EXPECT_EQ(jobs[1].frames_right, 20);
}

} // namespace
