#include "app/scene_setup.hpp"

#include "app/cloud_defaults.hpp"
#include "app/data_share.hpp"
#include "data/voxel_rhino.hpp"
#include "io/cores.hpp"
#include "io/formats.hpp"
#include "io/wording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace {

constexpr double cloud_half_extent = 450.0; // like the built-in model

// The largest cube made in a moment (8 million points): a window shows it whole from the first
// frame. A larger one is drawn while it is made.
constexpr int largest_cube_made_at_once = 100;

// The box around all the boxes there are; none if there is none.
std::optional<header_box> box_around(const std::vector<std::optional<header_box>> &boxes) {
    std::optional<header_box> all;
    for (const auto &b : boxes) {
        if (!b) {
            continue;
        }
        if (!all) {
            all = *b;
        }
        for (int k = 0; k < 3; ++k) {
            all->lo[k] = std::min(all->lo[k], b->lo[k]);
            all->hi[k] = std::max(all->hi[k], b->hi[k]);
        }
        all->tolerance = std::max(all->tolerance, b->tolerance);
    }
    return all;
}

} // namespace

bool scripted(const options &opts) {
    return opts.frames > 0 || opts.turntable > 0 || !opts.screenshot.empty() ||
           !opts.output.empty() || opts.raw;
}

scene_setup::scene_setup(const options &opts, const std::vector<std::string> &files,
                         std::chrono::steady_clock::time_point start, cluster &all)
    : opts_(opts), files_(files), start_(start), all_(all), colour_(opts.colour) {}

int scene_setup::prepare() {
    if (int status = all_.settle(files_.empty() ? prepare_cube() : prepare_files()); status != 0) {
        return status;
    }
    if (!whole_before_first_frame()) {
        return 0;
    }
    filling_->run();
    if (int status = complete(); status != 0) {
        return status;
    }
    filling_.reset();
    return 0;
}

// A script has the whole cloud before its first frame; so do ranks drawing together, which must
// all agree on the cloud before they draw it, and a window showing a cube made in a moment.
bool scene_setup::whole_before_first_frame() const {
    return scripted(opts_) || all_.distributed() ||
           (files_.empty() && opts_.cube_size <= largest_cube_made_at_once);
}

// The files, each readable as a point cloud, are to be read into the scene: placed so that they
// are fitted together, from their headers' boxes when every file has one, else from their points
// once read. The up axis is the first file's format's. 0, or the exit status after reporting.
int scene_setup::prepare_files() {
    scene &s = *scene_;
    std::vector<std::optional<header_box>> boxes;
    bool every_box = true;
    for (const std::string &file : files_) {
        const cloud_format *format = nullptr;
        if (const std::string problem = cloud_file_problem(file, format); !problem.empty()) {
            std::fprintf(stderr, "voxel-demo: %s\n", problem.c_str());
            return 1;
        }
        if (&file == &files_.front()) {
            s.up_axis = opts_.up >= 0 ? opts_.up : format->up - 'x';
        }
        formats_.push_back(format);
        // A tile whose header counts no points is passed over when read; the box it keeps
        // (often all zeros) must not place the others.
        const part_layout layout = part_layout_of(file);
        const bool counts_none =
            (layout.how == part_layout::unit::records || layout.how == part_layout::unit::chunks) &&
            layout.records == 0;
        boxes.push_back(counts_none ? std::nullopt : header_box_of(file));
        every_box = every_box && (counts_none || boxes.back().has_value());
    }
    placement place;
    const std::optional<header_box> all_boxes = box_around(boxes);
    if (opts_.fit && every_box && all_boxes) {
        place = placement_fitting(*all_boxes, cloud_half_extent);
    } else {
        place.origin_from_first = opts_.fit;
    }
    if (!opts_.fit) {
        boxes.assign(files_.size(), std::nullopt);
    }
    if (!all_.distributed()) {
        filling_ = std::make_unique<scene_filling>(s, files_, place, boxes);
        return 0;
    }
    share_files(place);
    std::vector<part_layout> layouts;
    std::vector<std::uint64_t> sizes;
    for (const std::string &file : files_) {
        layouts.push_back(part_layout_of(file));
        std::error_code failed;
        sizes.push_back(std::filesystem::file_size(file, failed));
    }
    filling_ = std::make_unique<scene_filling>(s, files_, place, boxes,
                                               share_of(layouts, sizes, all_.rank(), all_.ranks()));
    return 0;
}

// Ranks that read parts of the files place their records as one process reading them all would:
// relative to the first finite point of the first file that has one, which the leader finds.
void scene_setup::share_files(placement &place) {
    if (!place.origin_from_first) {
        return;
    }
    struct {
        double origin[3];
        int found;
    } first{{0, 0, 0}, 0};
    for (std::size_t i = 0; all_.leader() && i < files_.size() && first.found == 0; ++i) {
        if (const auto point = first_finite_point(files_[i])) {
            std::copy(point->begin(), point->end(), first.origin);
            first.found = 1;
        }
    }
    all_.broadcast(&first, sizeof first);
    if (first.found != 0) {
        std::copy(std::begin(first.origin), std::end(first.origin), place.origin.begin());
        place.origin_set = true;
    }
}

// The demo's cube, made slab by slab on every core. Each rank makes and holds its own slabs only;
// a process alone holds them all. 0, or the exit status after reporting.
int scene_setup::prepare_cube() {
    const int size = opts_.cube_size;
    scene_->up_axis = opts_.up >= 0 ? opts_.up : 1;
    const slab_range slabs = slabs_of(2 * size, all_.rank(), all_.ranks());
    const std::uint64_t points =
        std::uint64_t(slabs.last - slabs.first) * 4ull * std::uint64_t(size) * std::uint64_t(size);
    try {
        filling_ = std::make_unique<scene_filling>(*scene_, size, available_cores(), slabs);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "voxel-demo: %s\n",
                     not_enough_memory(points, points * voxel_floats * sizeof(float)).c_str());
        return 1;
    }
    return 0;
}

// A file read by several ranks, in parts or whole by one of them, is checked as a whole, as its
// reading alone would check it: its points left out are told once, and a file of no points is
// passed over with a warning, as a process alone passes over an empty tile, unless no file holds
// any. 0, or the exit status (the same on every rank) after the leader reported.
int scene_setup::check_shares() {
    // For each file: shares read, points kept, points left out.
    std::vector<std::uint64_t> counts(3 * files_.size(), 0);
    for (std::size_t i = 0; i < filling_->shares().size(); ++i) {
        const file_share &share = filling_->shares()[i];
        const point_cloud &c = scene_->parts[i]->cloud;
        counts[3 * share.file] += 1;
        counts[3 * share.file + 1] += c.size();
        // A file read whole told its own points left out, and failed if it kept none.
        counts[3 * share.file + 2] += share.whole ? 0 : c.non_finite;
    }
    all_.sum(counts);
    std::vector<std::size_t> empty;
    bool any_points = false;
    for (std::size_t f = 0; f < files_.size(); ++f) {
        if (counts[3 * f] == 0) {
            continue;
        }
        const std::string name = printable(files_[f]) + ": ";
        if (counts[3 * f + 1] == 0 && counts[3 * f + 2] > 0) {
            if (all_.leader()) {
                std::fprintf(stderr, "voxel-demo: %sno point has finite coordinates\n",
                             name.c_str());
            }
            return 1;
        }
        if (counts[3 * f + 1] == 0) {
            empty.push_back(f);
            continue;
        }
        any_points = true;
        if (counts[3 * f + 2] > 0 && all_.leader()) {
            std::fprintf(stderr, "voxel-demo: %swarning: %s with non-finite coordinates left out\n",
                         name.c_str(), plural(counts[3 * f + 2], "point").c_str());
        }
    }
    for (std::size_t f : empty) {
        if (all_.leader()) {
            std::fprintf(stderr,
                         any_points ? "voxel-demo: %s: warning: %s; skipped\n"
                                    : "voxel-demo: %s: %s\n",
                         printable(files_[f]).c_str(), holds_no_points);
        }
        if (!any_points) {
            return 1;
        }
    }
    return 0;
}

std::vector<point_cloud *> scene_setup::scene_clouds() {
    std::vector<point_cloud *> clouds;
    for (auto &part : scene_->parts) {
        clouds.push_back(&part->cloud);
    }
    return clouds;
}

// The box of the clouds' records on every rank together.
record_bounds scene_setup::bounds_everywhere(const std::vector<point_cloud *> &clouds) {
    record_bounds bounds = bounds_of(clouds);
    all_.least(bounds.lo);
    all_.greatest(bounds.hi);
    return bounds;
}

int scene_setup::complete() {
    scene &s = *scene_;
    // The records are all there: previews are drawn no more.
    for (auto &part : s.parts) {
        part->preview_ready.store(0, std::memory_order_release);
        part->preview = {};
    }
    std::vector<std::string> warnings = all_.gather_lines(filling_->warnings());
    if (all_.distributed()) {
        // Ranks that read parts of one file each saw its header's warnings.
        std::unordered_set<std::string> seen;
        std::erase_if(warnings, [&](const std::string &w) { return !seen.insert(w).second; });
    }
    for (const std::string &warning : warnings) {
        std::fprintf(stderr, "voxel-demo: %s\n", warning.c_str());
    }
    if (const std::string error = all_.first_of(filling_->error()); !error.empty()) {
        if (all_.leader()) {
            std::fprintf(stderr, "voxel-demo: %s\n", error.c_str());
        }
        return 1;
    }
    if (all_.distributed()) {
        if (int status = check_shares(); status != 0) {
            return status;
        }
    }
    if (all_.any(filling_->needs_fit())) {
        const std::vector<point_cloud *> clouds = scene_clouds();
        fit_clouds_in(clouds, bounds_everywhere(clouds), cloud_half_extent);
    }
    if (all_.distributed()) {
        agree_on_clouds(s, all_);
    }
    if (!files_.empty()) {
        bounds_ = file_bounds();
    }
    if (!files_.empty() && opts_.up < 0) {
        choose_up_axis();
    }
    if (int status = colour_clouds(); status != 0) {
        return status;
    }
    for (const std::string &note : notes_) {
        if (all_.leader()) {
            std::fprintf(stderr, "voxel-demo: %s\n", note.c_str());
        }
    }
    warn_if_out_of_sight();
    std::uint64_t points = cloud_points(s); // every rank's, for the lines below
    all_.sum({&points, 1});
    // A window tells what it loaded; a script's own stderr stays for what went wrong.
    if (!files_.empty() && !scripted(opts_)) {
        print_summary(points);
    }
    print_loading_figures(points);
    return 0;
}

// Each file's points' bounds in its own units, every rank's together: the least x, y, z, then
// the greatest.
std::vector<std::array<double, 6>> scene_setup::file_bounds() {
    constexpr double inf = point_cloud::inf;
    std::vector<std::array<double, 6>> bounds(files_.size(), {inf, inf, inf, -inf, -inf, -inf});
    for (std::size_t i = 0; i < filling_->shares().size(); ++i) {
        const point_cloud &c = scene_->parts[i]->cloud;
        std::array<double, 6> &b = bounds[filling_->shares()[i].file];
        for (std::size_t a = 0; a < 3; ++a) {
            b[a] = std::min(b[a], c.file_lo[a]);
            b[3 + a] = std::max(b[3 + a], c.file_hi[a]);
        }
    }
    if (all_.distributed()) {
        // Ranks share single precision: near enough for a shape and a summary.
        std::vector<float> lo, hi;
        for (const auto &b : bounds) {
            lo.insert(lo.end(), {float(b[0]), float(b[1]), float(b[2])});
            hi.insert(hi.end(), {float(b[3]), float(b[4]), float(b[5])});
        }
        all_.least(lo);
        all_.greatest(hi);
        for (std::size_t f = 0; f < bounds.size(); ++f) {
            for (std::size_t a = 0; a < 3; ++a) {
                bounds[f][a] = lo[3 * f + a];
                bounds[f][3 + a] = hi[3 * f + a];
            }
        }
    }
    return bounds;
}

namespace {

std::array<double, 3> extents_of(const std::array<double, 6> &b) {
    return {b[3] - b[0], b[4] - b[1], b[5] - b[2]};
}

bool holds_points(const std::array<double, 6> &b) {
    return b[0] <= b[3];
}

std::array<double, 6> around(const std::vector<std::array<double, 6>> &bounds) {
    constexpr double inf = point_cloud::inf;
    std::array<double, 6> whole{inf, inf, inf, -inf, -inf, -inf};
    for (const auto &b : bounds) {
        for (std::size_t a = 0; a < 3; ++a) {
            whole[a] = std::min(whole[a], b[a]);
            whole[3 + a] = std::max(whole[3 + a], b[3 + a]);
        }
    }
    return whole;
}

} // namespace

// Files that do not say which axis is up (text, PLY) are taken at their shape's word: the first
// file's axis is the scene's, said in one line when it was a guess, and files that disagree with
// it are told.
void scene_setup::choose_up_axis() {
    const std::vector<std::array<double, 6>> &bounds = bounds_;
    std::vector<int> ups(files_.size(), -1);
    std::vector<bool> guessed(files_.size(), false), by_shape(files_.size(), false);
    for (std::size_t f = 0; f < files_.size(); ++f) {
        const cloud_format &format = *formats_[f];
        ups[f] = format.up - 'x';
        if (!format.says_up && holds_points(bounds[f])) {
            const up_guess guess = guess_up_axis(extents_of(bounds[f]), format.up - 'x');
            ups[f] = guess.axis;
            guessed[f] = true;
            by_shape[f] = guess.from_shape;
        }
    }
    const auto first =
        std::size_t(std::find_if(bounds.begin(), bounds.end(), holds_points) - bounds.begin());
    if (first == files_.size()) {
        return;
    }
    scene_->up_axis = ups[first];
    const char axis = char('x' + ups[first]);
    const std::string name = printable(files_[first]);
    if (guessed[first] && by_shape[first]) {
        notes_.push_back(name + ": " + axis +
                         " taken as up, the axis the cloud is thinnest along; --up x, y or z "
                         "to choose");
    } else if (guessed[first]) {
        notes_.push_back(name + ": " + axis + " taken as up, as " +
                         std::string(formats_[first]->name) +
                         " files usually have it (no axis is clearly the thinnest); --up x, y "
                         "or z to choose");
    }
    for (std::size_t f = first + 1; f < files_.size(); ++f) {
        if (holds_points(bounds[f]) && ups[f] != ups[first]) {
            notes_.push_back("warning: " + printable(files_[f]) + " has " + char('x' + ups[f]) +
                             " up, " + name + " has " + axis + ": " + axis +
                             " taken for all; --up x, y or z to choose");
            break;
        }
    }
}

// The clouds coloured as asked, or, left to the program, by what suits them. 0, or the exit
// status after reporting.
int scene_setup::colour_clouds() {
    scene &s = *scene_;
    if (!files_.empty() && !opts_.colour_given) {
        choose_colour();
    }
    // Any cloud can be drawn in its own colours: one colour when it has none.
    if (auto missing = missing_for(s, colour_); !missing.empty() && colour_ != colour_mode::rgb) {
        std::fprintf(stderr, "voxel-demo: %s: --color %s needs what the file does not have: %s\n",
                     printable(files_.empty() ? std::string("the cube") : files_.front()).c_str(),
                     colour_mode_name(colour_), missing.c_str());
        return 1;
    }
    if (colour_ != colour_mode::rgb) {
        colour_scene(s, colour_, all_);
    }
    return 0;
}

void scene_setup::choose_colour() {
    const scene &s = *scene_;
    colour_sources has;
    has.colours = missing_for(s, colour_mode::rgb).empty();
    has.intensities = missing_for(s, colour_mode::intensity).empty();
    // Colours every one of which is nearly black are 8-bit values stored where LAS wants 16.
    std::uint64_t lit = 0;
    for (const auto &part : s.parts) {
        for (const std::uint32_t c : part->cloud.rgb) {
            lit += (c & 0xFEFEFEu) != 0 ? 1 : 0;
        }
    }
    all_.sum({&lit, 1});
    has.dark_colours = has.colours && lit == 0;
    const std::array<double, 6> whole = around(bounds_);
    has.flat = holds_points(whole) && flat_cloud(extents_of(whole), s.up_axis);
    colour_ = suited_colour(has);
    if (has.dark_colours) {
        notes_.push_back(printable(files_.front()) +
                         ": every colour is nearly black, as 8-bit colours in 16-bit fields are: "
                         "coloured by " +
                         colour_mode_name(colour_) + "; --color rgb shows them as stored");
    }
}

// One line when the clouds are in: how many points, where (in the files' own units), what they
// carry and how long it took.
void scene_setup::print_summary(std::uint64_t points) {
    const std::array<double, 6> whole = around(bounds_);
    const scene &s = *scene_;
    std::string carries;
    const std::pair<colour_mode, const char *> kinds[] = {{colour_mode::rgb, "colours"},
                                                          {colour_mode::intensity, "intensities"},
                                                          {colour_mode::classification, "classes"}};
    for (const auto &[mode, name] : kinds) {
        if (missing_for(s, mode).empty()) {
            carries += std::string(carries.empty() ? "" : ", ") + name;
        }
    }
    if (!all_.leader()) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string where;
    if (holds_points(whole)) {
        // Centimetres on a map, and as finely on a smaller cloud (degrees, millimetres).
        const double widest =
            std::max({whole[3] - whole[0], whole[4] - whole[1], whole[5] - whole[2]});
        const int decimals =
            widest > 0 ? std::clamp(4 - int(std::floor(std::log10(widest))), 2, 9) : 2;
        char text[320];
        std::snprintf(text, sizeof text, "; x %.*f to %.*f, y %.*f to %.*f, z %.*f to %.*f",
                      decimals, whole[0], decimals, whole[3], decimals, whole[1], decimals,
                      whole[4], decimals, whole[2], decimals, whole[5]);
        where = text;
    }
    const std::string what =
        files_.size() == 1 ? printable(files_.front()) : plural(files_.size(), "file");
    std::fprintf(stderr, "voxel-demo: loaded %s: %s in %.2f s%s; %s\n", what.c_str(),
                 counted(points, "point").c_str(), seconds, where.c_str(),
                 carries.empty() ? "no colours, intensities or classes"
                                 : ("with " + carries).c_str());
}

// With --no-fit the records keep the file's coordinates; map coordinates (UTM eastings in the
// hundreds of thousands) then lie far outside the fixed perspective, whose window spans a few
// thousand units at most, and the picture is black for no reason the user can see.
void scene_setup::warn_if_out_of_sight() {
    if (opts_.fit || files_.empty()) {
        return;
    }
    const record_bounds bounds = bounds_everywhere(scene_clouds());
    // The box's point nearest the scene's centre, which the view turns about.
    double squared = 0;
    for (std::size_t a = 0; a < 3; ++a) {
        const double nearest = std::clamp(0.0, double(bounds.lo[a]), double(bounds.hi[a]));
        squared += nearest * nearest;
    }
    constexpr double out_of_sight = 10'000; // five times the camera's distance
    if (bounds.lo[0] <= bounds.hi[0] && squared > out_of_sight * out_of_sight && all_.leader()) {
        std::fprintf(stderr,
                     "voxel-demo: warning: with --no-fit the cloud lies %s units from the "
                     "centre of the view, out of sight; leave out --no-fit to fit it to the "
                     "window\n",
                     with_thousands(std::uint64_t(std::sqrt(squared))).c_str());
    }
}

// For --benchmark: how quickly the files were read, every rank's points together.
void scene_setup::print_loading_figures(std::uint64_t points) {
    if (!opts_.benchmark || files_.empty()) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double bytes = 0;
    for (const std::string &file : files_) {
        std::error_code gone; // a file removed since it was read counts for nothing
        const std::uintmax_t size = std::filesystem::file_size(file, gone);
        bytes += gone ? 0.0 : double(size);
    }
    std::fprintf(stderr, "benchmark: loaded %s in %.3f s: %.1f M points/s, %.0f MB/s\n",
                 plural(points, "point").c_str(), seconds, double(points) / seconds / 1e6,
                 bytes / seconds / 1e6);
}

void scene_setup::build() {
    make_repere(scene_->repere.data());
    scale_object(voxel_rhino, size_object, rhino_scale);
    rotation_z = 0.0f;
    rotation_y = 0.0f;
    rotation_x = 0.0f;
    if (filling_) {
        filling_->start(); // the window draws the clouds as they fill
    }
}

void scene_setup::stop_filling() {
    if (filling_) {
        filling_->stop();
    }
}
