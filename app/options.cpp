#include "app/options.hpp"

#include "app/camera.hpp"
#include "app/frame_output.hpp"
#include "app/input.hpp"
#include "app/screenshot.hpp"
#include "app/video_output.hpp"
#include "io/text.hpp"
#include "io/wording.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

// A positive whole number that fits in a long, nothing else: no sign, no spaces, no suffix.
// "4G", "512M", "64K", "1T" (powers of 1000, as sizes are told) or a number of bytes; none if
// not one of those or not above 0.
std::optional<std::uint64_t> parse_bytes(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        const char last = char(std::toupper(static_cast<unsigned char>(text.back())));
        const std::string_view units = "KMGT";
        if (const auto k = units.find(last); k != std::string_view::npos) {
            for (std::size_t i = 0; i <= k; ++i) {
                unit *= 1000;
            }
            text.remove_suffix(1);
        }
    }
    if (text.empty() || text.size() > 15 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::uint64_t n = std::stoull(std::string(text));
    if (n == 0 || n > (std::uint64_t(1) << 62) / unit) {
        return std::nullopt;
    }
    return n * unit;
}

std::optional<long> parse_positive(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    errno = 0;
    const std::string s(text);
    const long value = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// A whole number in [1, max], or the problem with it.
[[nodiscard]] std::string parse_bounded(std::string_view option, std::string_view text, long max,
                                        int &out) {
    const auto n = parse_positive(text);
    if (!n || *n > max) {
        return "option " + std::string(option) + " needs a whole number from 1 to " +
               std::to_string(max) + ", not '" + printable(text) + "'";
    }
    out = int(*n);
    return {};
}

// A decimal number in [lo, hi], or the problem with it.
[[nodiscard]] std::string parse_real(std::string_view option, std::string_view text, double lo,
                                     double hi, float &out) {
    double v = 0;
    if (!parse_number(text, v) || !(v >= lo && v <= hi)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        return "option " + std::string(option) + " needs a number from " + range + ", not '" +
               printable(text) + "'";
    }
    out = float(v);
    return {};
}

// "WxH", both even and within the limits, or the problem with it.
[[nodiscard]] std::string parse_size(std::string_view text, options &o) {
    const std::size_t x = text.find('x');
    const auto w = x == std::string_view::npos ? std::nullopt : parse_positive(text.substr(0, x));
    const auto h = x == std::string_view::npos ? std::nullopt : parse_positive(text.substr(x + 1));
    if (!w || !h || *w % 2 != 0 || *h % 2 != 0 || *w < min_picture_side || *h < min_picture_side ||
        *w > max_picture_width || *h > max_picture_height) {
        return "option --size needs WIDTHxHEIGHT, both even, from " +
               std::to_string(min_picture_side) + "x" + std::to_string(min_picture_side) + " to " +
               std::to_string(max_picture_width) + "x" + std::to_string(max_picture_height) +
               ", not '" + printable(text) + "'";
    }
    o.width = int(*w);
    o.height = int(*h);
    return {};
}

std::optional<scene_object> object_named(std::string_view name) {
    if (name == "cube") {
        return scene_object::cloud;
    }
    if (name == "axes") {
        return scene_object::axes;
    }
    if (name == "model") {
        return scene_object::model;
    }
    return std::nullopt;
}

// Each handler returns an empty string or the problem with its value.
using handler = std::string (*)(options &, std::string_view value);

// A flag: sets one field of the options.
template <auto member, bool value> std::string set_flag(options &o, std::string_view) {
    o.*member = value;
    return {};
}

struct option_entry {
    std::string_view name;
    std::string_view value_name; // empty: a flag
    std::string_view help;
    handler apply;
    std::string_view alias = {}; // another spelling: British, or the short form
};

const option_entry option_table[] = {
    {"--frames", "N", "stop after N frames",
     [](options &o, std::string_view v) -> std::string {
         const auto n = parse_positive(v);
         if (!n) {
             return "option --frames needs a positive whole number, not '" + printable(v) + "'";
         }
         o.frames = *n;
         return {};
     }},
    {"--headless", "", "draw without a window (SDL's dummy video driver)",
     set_flag<&options::headless, true>},
    {"--screenshot", "FILE", "when stopping, write the last frame drawn as a PNG",
     [](options &o, std::string_view v) -> std::string {
         if (v.empty()) {
             return "option --screenshot needs a file name";
         }
         o.screenshot = v;
         if (!png_name(o.screenshot)) {
             return "option --screenshot writes PNG: name the file *.png, not '" + printable(v) +
                    "'";
         }
         return {};
     }},
    {"--object", "LIST", "what to draw, in order: cube, axes, model (default cube)",
     [](options &o, std::string_view v) -> std::string {
         o.objects.clear();
         for (std::size_t start = 0;;) {
             const std::size_t comma = v.find(',', start);
             const std::string_view name = v.substr(start, comma - start);
             const auto object = object_named(name);
             if (!object) {
                 return name.empty() ? "option --object has an empty name in '" + printable(v) + "'"
                                     : "option --object: unknown object '" + printable(name) +
                                           "' (choose from cube, axes, model)";
             }
             o.objects.push_back(*object);
             if (comma == std::string_view::npos) {
                 return {};
             }
             start = comma + 1;
         }
     }},
    {"--load", "FILE",
     "draw the cloud in FILE or a directory's files (LAS, LAZ, PLY, PCD, PTS, XYZ) "
     "in place of the cube; again for more",
     [](options &o, std::string_view v) -> std::string {
         if (v.empty()) {
             return "option --load needs a file name";
         }
         o.loads.emplace_back(v);
         return {};
     }},
    {"--no-fit", "", "keep the loaded cloud's own coordinates", set_flag<&options::fit, false>},
    {"--color", "MODE", "colour by rgb (the file's own), height, intensity or classification",
     [](options &o, std::string_view v) -> std::string {
         const auto mode = colour_mode_named(v);
         if (!mode) {
             return "option --color: unknown mode '" + printable(v) +
                    "' (choose from rgb, height, intensity, classification)";
         }
         o.colour = *mode;
         o.colour_given = true;
         return {};
     },
     "--colour"},
    {"--up", "AXIS",
     "the cloud's up axis: x, y or z (default: z for LAS, LAZ, PCD; guessed for others)",
     [](options &o, std::string_view v) -> std::string {
         if (v != "x" && v != "y" && v != "z") {
             return "option --up: choose x, y or z, not '" + printable(v) + "'";
         }
         o.up = v[0] - 'x';
         return {};
     }},
    {"--threads", "N", "threads drawing each frame (default: one per core)",
     [](options &o, std::string_view v) {
         return parse_bounded("--threads", v, max_threads, o.threads);
     }},
    {"--cube-size", "N", "half-extent of the cube: (2N)^3 points (default 25)",
     [](options &o, std::string_view v) {
         return parse_bounded("--cube-size", v, max_cube_size, o.cube_size);
     }},
    {"--simd", "LEVEL", "drawing kernel: scalar, avx2 or avx512 (default: the widest available)",
     [](options &o, std::string_view v) -> std::string {
         o.simd = simd_level_named(v);
         if (!o.simd) {
             return "option --simd: unknown level '" + printable(v) +
                    "' (choose from scalar, avx2, avx512)";
         }
         if (!simd_level_supported(*o.simd)) {
             std::string have;
             for (simd_level level : {simd_level::scalar, simd_level::avx2, simd_level::avx512}) {
                 if (simd_level_supported(level)) {
                     have += std::string(have.empty() ? "" : ", ") + simd_level_name(level);
                 }
             }
             return "option --simd: this CPU or build lacks " + printable(v) + " (it has " + have +
                    ")";
         }
         return {};
     }},
    {"--overwrite", "", "draw loaded clouds in record order, later points over earlier ones",
     set_flag<&options::overwrite, true>},
    {"--budget", "N", "points a frame draws of a large cloud: a number, auto or all",
     [](options &o, std::string_view v) -> std::string {
         if (v == "all" || v == "auto") {
             o.points_per_frame.how = v == "all" ? budget::kind::all : budget::kind::automatic;
             return {};
         }
         const auto n = parse_positive(v);
         if (!n) {
             return "option --budget needs a whole number of points, auto or all, not '" +
                    printable(v) + "'";
         }
         o.points_per_frame = {budget::kind::points, std::uint64_t(*n)};
         return {};
     }},
    {"--depth", "", "every pixel shows the nearest point (the default with --load)",
     [](options &o, std::string_view) {
         o.mode.depth = true;
         return std::string();
     }},
    {"--point-size", "N",
     "draw every point as an N x N square, 1 to 9, or auto (default: auto with --load, else 1)",
     [](options &o, std::string_view v) {
         o.auto_point_size = v == "auto";
         o.mode.point_size = 1;
         if (!o.auto_point_size &&
             parse_bounded("--point-size", v, max_point_size, o.mode.point_size) != "") {
             return "option --point-size needs a whole number from 1 to " +
                    std::to_string(max_point_size) + " or auto, not '" + printable(v) + "'";
         }
         return std::string();
     }},
    {"--edl", "", "eye-dome lighting: shade by depth (implies --depth)",
     [](options &o, std::string_view) {
         o.mode.depth = o.mode.edl = true;
         return std::string();
     }},
    {"--edl-radius", "R", "eye-dome lighting: neighbours R pixels away (default 1.4)",
     [](options &o, std::string_view v) {
         return parse_real("--edl-radius", v, 0.5, 16, o.mode.edl_radius);
     }},
    {"--edl-strength", "S", "eye-dome lighting: how dark edges get (default 1.0)",
     [](options &o, std::string_view v) {
         return parse_real("--edl-strength", v, 0, 100, o.mode.edl_strength);
     }},
    {"--view", "NAME", "start from a view: top, bottom, front, back, left, right, iso",
     [](options &o, std::string_view v) -> std::string {
         if (!named_view(v, 2)) {
             return "option --view: unknown view '" + printable(v) +
                    "' (choose from top, bottom, front, back, left, right, iso)";
         }
         o.view = v;
         return {};
     }},
    {"--motion", "HOW",
     "how the view moves: turn (about the up axis), tumble or still (default: turn with --load, "
     "tumble without, still at a --view)",
     [](options &o, std::string_view v) -> std::string {
         if (v == "turn" || v == "tumble" || v == "still") {
             o.moving = v == "turn" ? motion::turn : v == "tumble" ? motion::tumble : motion::still;
             return {};
         }
         return "option --motion: choose turn, tumble or still, not '" + printable(v) + "'";
     }},
    {"--zoom", "Z", "the starting zoom: 1 is the cloud at the scene's size (default: fitted)",
     [](options &o, std::string_view v) -> std::string {
         float zoom = 1;
         std::string why = parse_real("--zoom", v, min_zoom, max_zoom, zoom);
         o.zoom = double(zoom);
         return why;
     }},
    {"--fps", "N",
     "frames a second of turns and turntables, in a window and in scripts (default 30)",
     [](options &o, std::string_view v) { return parse_bounded("--fps", v, 1000, o.fps); }},
    {"--write", "FILE",
     "write the loaded points (or the cube) to FILE, .las, .laz or .copc.laz, and stop unless a "
     "picture is asked for (from LAS and LAZ files: every record kept byte for byte)",
     [](options &o, std::string_view v) -> std::string {
         o.write = v;
         if (!has_ending(o.write, ".las") && !has_ending(o.write, ".laz")) {
             return "option --write writes LAS, LAZ or COPC: name the file *.las, *.laz or "
                    "*.copc.laz, not '" +
                    printable(v) + "'";
         }
         return {};
     }},
    {"--memory", "N",
     "memory the points of a COPC being written may take: bytes, or with K, M, G or T, powers of "
     "1000 (default: half of physical memory)",
     [](options &o, std::string_view v) -> std::string {
         const auto n = parse_bytes(v);
         if (!n) {
             return "option --memory needs a size such as 4G, 512M or 1000000, not '" +
                    printable(v) + "'";
         }
         o.memory = *n;
         return {};
     }},
    {"--turntable", "N", "draw N frames of one whole turn about the up axis, then stop",
     [](options &o, std::string_view v) -> std::string {
         const auto n = parse_positive(v);
         if (!n || *n > 1000000) {
             return "option --turntable needs a whole number of frames from 1 to 1000000, not '" +
                    printable(v) + "'";
         }
         o.turntable = *n;
         return {};
     }},
    {"--output", "NAME",
     "write every frame as a PNG named by a pattern (f_%04d.png), or as a video: .mp4, .mkv, "
     ".webm or .gif",
     [](options &o, std::string_view v) -> std::string {
         o.output = v;
         if (video_name(o.output)) {
             return {}; // whether this build writes videos is known when it starts
         }
         if (auto why = check_frame_pattern(o.output); !why.empty()) {
             return "option --output '" + printable(v) + "' " + why;
         }
         if (!png_name(o.output)) {
             return "option --output writes PNG frames (a pattern ending in .png) or a video "
                    "(.mp4, .mkv, .webm, .gif), not '" +
                    printable(v) + "'";
         }
         return {};
     }},
    {"--quality", "Q",
     "a video's constant rate factor, lower is better: 0-51 for H.264 (default 18), 0-63 for VP9 "
     "(default 31)",
     [](options &o, std::string_view v) -> std::string {
         int q = 0;
         if (v == "0") {
             o.quality = 0;
             return {};
         }
         if (auto why = parse_bounded("--quality", v, 63, q); !why.empty()) {
             return "option --quality needs a whole number from 0 to 63, not '" + printable(v) +
                    "'";
         }
         o.quality = q;
         return {};
     }},
    {"--size", "WxH", "the picture's size: window, screenshots and frames (default 800x600)",
     [](options &o, std::string_view v) { return parse_size(v, o); }},
    {"--raw", "", "write every frame to standard output as raw 32-bit pixels",
     set_flag<&options::raw, true>},
    {"--plain", "", "draw with the plain per-point loop, the slow reference",
     set_flag<&options::plain, true>},
    {"--benchmark", "", "at exit, print frame-time statistics on stderr",
     set_flag<&options::benchmark, true>},
    {"--version", "", "print the version", set_flag<&options::version, true>},
    {"--help", "", "show this text", set_flag<&options::help, true>, "-h"},
};

bool quality_beyond_h264(const options &o) {
    return o.quality && *o.quality > 51 &&
           (has_ending(o.output, ".mp4") || has_ending(o.output, ".mkv"));
}

const option_entry *option_named(std::string_view name) {
    for (const option_entry &entry : option_table) {
        if (entry.name == name || (!entry.alias.empty() && entry.alias == name)) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

std::string usage_text() {
    std::string text = "usage: voxel-demo [options] [FILE or DIRECTORY ...]\n"
                       "  FILE or DIRECTORY   a point cloud to draw, as --load does\n";
    for (const option_entry &entry : option_table) {
        std::string left("  ");
        left.append(entry.name);
        if (!entry.alias.empty()) {
            left.append(", ").append(entry.alias);
        }
        if (!entry.value_name.empty()) {
            left.append(" ").append(entry.value_name);
        }
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text.append(left).append(entry.help).append("\n");
    }
    text += "in the window: ";
    text += key_help();
    return text;
}

std::string version_text() {
    return std::string("voxel-demo ") + VOXEL_VERSION + "\n";
}

parse_result parse_options(int argc, char **argv) {
    parse_result result;
    bool only_files = false; // after "--", every word is a file
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A word that is not an option names a cloud, as a file manager's "open with" passes it.
        if (only_files || word.empty() || word.front() != '-' || word == "-") {
            if (word.empty()) {
                result.error = "an empty word where a file name goes";
                return result;
            }
            result.opts.loads.emplace_back(word);
            continue;
        }
        if (word == "--") {
            only_files = true;
            continue;
        }
        // --name=value as well as --name value.
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
        const std::string_view arg = word.substr(0, equals);
        const option_entry *entry = option_named(arg);
        if (entry == nullptr) {
            result.error = "unknown option '" + printable(arg) + "'";
            return result;
        }
        std::string_view value;
        if (entry->value_name.empty() && equals != std::string_view::npos) {
            result.error = "option " + printable(arg) + " takes no value";
            return result;
        }
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (!entry->value_name.empty()) {
            if (i + 1 >= argc) {
                result.error = "option " + printable(arg) + " needs a value";
                return result;
            }
            value = argv[++i];
        }
        result.error = entry->apply(result.opts, value);
        if (!result.error.empty()) {
            return result;
        }
    }
    if (result.opts.loads.empty() && (result.opts.colour == colour_mode::intensity ||
                                      result.opts.colour == colour_mode::classification)) {
        result.error =
            std::string("option --color ") + colour_mode_name(result.opts.colour) +
            " needs a cloud loaded with --load: the cube has no " +
            (result.opts.colour == colour_mode::intensity ? "intensities" : "classification");
        return result;
    }
    if (quality_beyond_h264(result.opts)) {
        result.error = "option --quality goes from 0 to 51 for H.264 (.mp4, .mkv)";
        return result;
    }
    if (result.opts.quality && !video_name(result.opts.output)) {
        result.error = "option --quality sets a video's quality: give --output a video's name";
        return result;
    }
    if (result.opts.turntable > 0 && result.opts.frames > 0) {
        result.error = "option --turntable sets the number of frames: leave out --frames";
        return result;
    }
    options &o = result.opts;
    if (o.headless && o.frames == 0 && o.turntable == 0 && o.output.empty() && !o.raw &&
        !o.screenshot.empty()) {
        o.frames = 1;
        o.one_frame_for_screenshot = true;
    }
    draw_mode &mode = result.opts.mode;
    if (result.opts.overwrite && mode.depth) {
        result.error = "option --overwrite draws in record order: it does not combine with "
                       "--depth or --edl";
        return result;
    }
    if (result.opts.plain && (mode.depth || mode.point_size > 1)) {
        result.error = "option --plain draws one pixel a point in record order: it does not "
                       "combine with --depth, --edl or --point-size";
        return result;
    }
    // A scan drawn in record order paints far surfaces over near ones: loaded clouds are drawn
    // with depth unless asked otherwise (the plain reference draws in record order).
    if (!result.opts.loads.empty() && !result.opts.overwrite && !result.opts.plain) {
        mode.depth = true;
    }
    // The demo's points are a pixel each; so are the plain reference's.
    o.auto_point_size = o.auto_point_size && !o.loads.empty() && !o.plain;
    return result;
}

motion motion_of(const options &o) {
    if (o.moving != motion::unset) {
        return o.moving;
    }
    if (!o.view.empty()) {
        return motion::still;
    }
    return o.loads.empty() ? motion::tumble : motion::turn;
}

std::string window_title(const std::vector<std::string> &loads, std::optional<std::uint64_t> points,
                         colour_mode colour, double loaded) {
    if (loads.empty()) {
        return {};
    }
    // A folder named with a trailing slash is called by its own name.
    std::filesystem::path first(loads.front());
    if (!first.has_filename() && first.has_parent_path()) {
        first = first.parent_path();
    }
    std::string title = "voxel-demo: " +
                        printable(first.has_filename() ? first.filename().string() : loads.front());
    if (loads.size() > 1) {
        title += " and " + std::to_string(loads.size() - 1) + " more";
    }
    if (points) {
        title += ", " + counted(*points, "point");
    } else {
        // Whole percents, never 100 before the end.
        title += ", loading " + std::to_string(int(std::clamp(loaded, 0.0, 0.99) * 100)) + " %";
    }
    return title + ", " + colour_mode_name(colour);
}
