// Command-line options. With none given the program is the plain endless demo.
#pragma once

#include "app/colour_modes.hpp"
#include "render/draw_mode.hpp"
#include "render/renderer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The point objects the frame loop can draw: the cloud (the cube, or what was loaded in its place),
// the axes and the model.
enum class scene_object { cloud, axes, model };

// Points a frame draws of a cloud too large to draw whole: a number, what this machine draws in
// about 25 ms (auto), or every point (all). Unset, the window draws `auto` and a script `all`.
struct budget {
    enum class kind { unset, all, automatic, points } how = kind::unset;
    std::uint64_t points = 0;
};

// How the view moves by itself: the demo's tumble (the rotation angles, a degree a frame about x
// and z), a turn about the up axis at a pace in time, or not at all.
enum class motion { unset, tumble, turn, still };

// A turn about the up axis takes this long, whatever the frame rate.
inline constexpr double seconds_per_turn = 20.0;

struct options {
    long frames = 0; // 0: run until the window is closed
    // --headless with a screenshot and nothing else to end it: `frames` was set to 1, and the run
    // says so rather than draw unseen for ever.
    bool one_frame_for_screenshot = false;
    bool headless = false;
    std::string screenshot; // empty: none
    std::vector<scene_object> objects{scene_object::cloud};
    int threads = 0;                // 0: one per core
    int cube_size = 25;             // half-extent of the cube: (2 * cube_size)^3 points
    std::optional<simd_level> simd; // none: the widest the CPU has
    bool benchmark = false;         // summary line on stderr at exit
    bool plain = false;             // draw with the per-point reference loop
    std::vector<std::string> loads; // point cloud files or directories drawn in place of the cube
    bool fit = true;                // centre and scale the loaded cloud to scene size
    draw_mode mode;                 // depth, point size, eye-dome lighting
    colour_mode colour = colour_mode::rgb;
    bool colour_given = false;   // unset, a loaded cloud is coloured by what suits what it has
    bool auto_point_size = true; // unset, a loaded cloud's squares join into a surface
    std::optional<double> zoom;  // the starting zoom; none: fitted to the picture
    motion moving = motion::unset;
    int fps = 30;       // frames a second of a turn: a window's pace, a script's clock
    int up = -1;        // the cloud's up axis, 0 x, 1 y, 2 z; -1: the file's, or guessed
    std::string view;   // a named view to start from; empty: the turning one
    long turntable = 0; // frames of one whole turn about the up axis; 0: none
    std::string output; // a printf pattern naming a PNG for every frame, or a video; empty: none
    std::optional<int> quality; // a video's constant rate factor; none: the encoder's default
    bool raw = false;           // every frame's pixels to standard output
    std::string write;          // the loaded points written to this LAS or LAZ file; empty: none
    // Bytes a COPC's points may take while its tree is built; 0: half of physical memory.
    std::uint64_t memory = 0;
    int width = 800; // the picture: the window, screenshots and exported frames
    int height = 600;
    bool overwrite = false; // loaded clouds in record order, not with depth
    budget points_per_frame;
    bool help = false;
    bool version = false;
};

// How the view moves when the options leave it to the program: the demo tumbles, a named view
// keeps still, a loaded cloud turns about its up axis.
motion motion_of(const options &o);

inline constexpr int max_threads = 256;
inline constexpr int max_cube_size = 500; // 10^9 points, 16 GB of records
// Picture sizes: even widths and heights from 64 x 64 to 8K UHD.
inline constexpr int min_picture_side = 64;
inline constexpr int max_picture_width = 7680, max_picture_height = 4320;

struct parse_result {
    options opts;
    std::string error; // non-empty: one line naming the problem
};

[[nodiscard]] parse_result parse_options(int argc, char **argv);

// The usage text printed by --help.
std::string usage_text();
// What --version prints: "voxel-demo 0.9.0".
std::string version_text();

// The window's title for loaded clouds: the file or folder (the first, and how many more), the
// points once they have all arrived (else the share loaded, 0 to 1), and what they are coloured
// by, as "voxel-demo: scan.laz, 241,000 points, height" or "voxel-demo: scan.laz, loading 42 %,
// rgb". Empty for the demo, which keeps SDL's own.
std::string window_title(const std::vector<std::string> &loads, std::optional<std::uint64_t> points,
                         colour_mode colour, double loaded = 0);
