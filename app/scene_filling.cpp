#include "app/scene_filling.hpp"

#include "io/text_preview.hpp"
#include "io/wording.hpp"
#include "render/voxel.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

std::vector<file_share> every_file(std::size_t files) {
    std::vector<file_share> shares(files);
    for (std::size_t i = 0; i < files; ++i) {
        shares[i].file = i;
    }
    return shares;
}

} // namespace

scene_filling::scene_filling(scene &s, std::vector<std::string> paths, const placement &place,
                             std::vector<std::optional<header_box>> boxes)
    : scene_filling(s, paths, place, std::move(boxes), every_file(paths.size())) {
    all_files_ = true;
}

scene_filling::scene_filling(scene &s, std::vector<std::string> paths, const placement &place,
                             std::vector<std::optional<header_box>> boxes,
                             std::vector<file_share> shares)
    : scene_(s), paths_(std::move(paths)), place_(place), boxes_(std::move(boxes)),
      shares_(std::move(shares)) {
    s.parts.clear();
    for (std::size_t i = 0; i < shares_.size(); ++i) {
        s.parts.push_back(std::make_unique<cloud_part>());
        std::error_code gone; // a file that went counts for nothing
        const std::uintmax_t size = std::filesystem::file_size(paths_[shares_[i].file], gone);
        sizes_.push_back(gone ? 0.0 : double(size));
    }
}

double scene_filling::arrived() const {
    if (finished()) {
        return 1;
    }
    if (cube_size_ > 0) {
        const cloud_part &cube = *scene_.parts[0];
        return cube.made_count > 0 ? double(cube.ready()) / double(cube.made_count) : 1;
    }
    double all = 0, ready = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        const cloud_progress &p = scene_.parts[i]->progress;
        const std::uint64_t announced = p.announced.load(std::memory_order_relaxed);
        all += sizes_[i];
        ready += announced > 0
                     ? sizes_[i] * std::min(1.0, double(p.ready.load()) / double(announced))
                     : 0.0;
    }
    return all > 0 ? ready / all : 0;
}

scene_filling::scene_filling(scene &s, int size, int threads, slab_range slabs)
    : scene_(s), cube_size_(size), cube_threads_(std::max(1, threads)), slabs_(slabs) {
    s.parts.clear();
    auto part = std::make_unique<cloud_part>();
    part->made_count = std::uint64_t(slabs_.last - slabs_.first) * 4ull * std::uint64_t(size) *
                       std::uint64_t(size);
    // Not zeroed: every record is written once, by the threads that make the cube, so the pages
    // are first touched in parallel.
    part->made.reset(new float[part->made_count * voxel_floats]);
    s.parts.push_back(std::move(part));
}

scene_filling::~scene_filling() {
    stop();
}

void scene_filling::start() {
    if (cube_size_ > 0) {
        threads_left_ = cube_threads_;
        int started = 0;
        for (; started < cube_threads_; ++started) {
            try {
                threads_.emplace_back([this] { make_cube(); });
            } catch (const std::system_error &) {
                break; // fewer threads: those started share the slabs
            }
        }
        const int missing = cube_threads_ - started;
        if (started == 0) {
            threads_left_ = 1;
            make_cube(); // none at all: made here
        } else if (missing > 0 && threads_left_.fetch_sub(missing) == missing) {
            finished_.store(true, std::memory_order_release);
        }
        return;
    }
    previews_ = true; // frames draw while the files fill
    threads_.emplace_back([this] { read_files(); });
}

void scene_filling::run() {
    if (cube_size_ > 0) {
        start();
        wait();
        return;
    }
    read_files();
}

void scene_filling::stop() {
    stop_.store(true, std::memory_order_release);
    for (std::thread &t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void scene_filling::wait() {
    for (std::thread &t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

// A text file is read through once to learn its columns before its first point is kept: a large
// one shows a thinned copy of its points meanwhile, from lines spread over the whole file, placed
// as its points will be until the cloud is fitted.
void scene_filling::show_preview(std::size_t i) {
    constexpr double worth_a_preview = 8 << 20; // bytes: a smaller file is read through at once
    constexpr std::size_t preview_points = 200'000;
    const file_share &share = shares_[i];
    const std::string &path = paths_[share.file];
    if (!share.whole || sizes_[i] < worth_a_preview ||
        part_layout_of(path).how != part_layout::unit::line_bytes) {
        return;
    }
    const text_sample sample = sample_text_points(path, preview_points);
    if (sample.points.empty()) {
        return;
    }
    placement place = place_;
    if (place.origin_from_first && !place.origin_set) {
        place.origin = sample.points.front();
    }
    cloud_part &part = *scene_.parts[i];
    part.preview.reserve(voxel_floats * sample.points.size());
    for (const auto &p : sample.points) {
        for (std::size_t a = 0; a < 3; ++a) {
            part.preview.push_back(float((p[a] - place.origin[a]) * place.scale));
        }
        part.preview.push_back(colour_blue);
    }
    part.preview_stands_for = sample.points_in_file;
    part.preview_ready.store(sample.points.size(), std::memory_order_release);
}

void scene_filling::read_files() {
    // An empty tile among others is a tile with nothing in it, not a damaged one: the rest is
    // the picture. Only when nothing is left is it the error it is alone.
    std::string first_empty;
    std::vector<std::string> passed_over;
    bool any_points = false;
    for (std::size_t i = 0; i < shares_.size() && !stop_.load(std::memory_order_acquire); ++i) {
        const file_share &share = shares_[i];
        cloud_part &part = *scene_.parts[i];
        const header_box *box = boxes_[share.file] ? &*boxes_[share.file] : nullptr;
        if (previews_) {
            show_preview(i);
        }
        file_load loaded;
        try {
            loaded = load_into(paths_[share.file], part.cloud, place_,
                               {&part.progress, box, &stop_, share.whole ? nullptr : &share.part});
        } catch (const std::bad_alloc &) {
            // Memory ran out where no reader expected it: the one-line error, not an abort.
            loaded.error = printable(paths_[share.file]) + ": not enough memory to read it";
        } catch (const std::length_error &) {
            loaded.error = printable(paths_[share.file]) + ": not enough memory to read it";
        }
        if (stop_.load(std::memory_order_acquire)) {
            break; // asked to stop: what was read stays, and the reading's end is no error
        }
        warnings_.insert(warnings_.end(), loaded.warnings.begin(), loaded.warnings.end());
        const std::string name = printable(paths_[share.file]);
        if (!all_files_ && share.whole && paths_.size() > 1 && loaded.empty) {
            continue; // ranks decide together whether a file of no points is passed over
        }
        if (all_files_ && paths_.size() > 1 && loaded.empty) {
            if (first_empty.empty()) {
                first_empty = loaded.error;
            }
            warnings_.push_back(name + ": warning: " + holds_no_points + "; skipped");
            passed_over.push_back(warnings_.back());
            // Its header's box, if it has one, took part in placing the others.
            needs_fit_ = needs_fit_ || boxes_[share.file].has_value();
            continue;
        }
        if (!loaded.error.empty()) {
            error_ = loaded.error;
            break;
        }
        needs_fit_ = needs_fit_ || place_.origin_from_first || loaded.outside_box;
        any_points = true;
    }
    if (!any_points && error_.empty() && !first_empty.empty() &&
        !stop_.load(std::memory_order_acquire)) {
        error_ = first_empty;
        std::erase_if(warnings_, [&](const std::string &w) {
            return std::find(passed_over.begin(), passed_over.end(), w) != passed_over.end();
        });
    }
    finished_.store(true, std::memory_order_release);
}

void scene_filling::make_cube() {
    cloud_part &part = *scene_.parts[0];
    const int slabs = slabs_.last - slabs_.first;
    const std::uint64_t per_slab = 4 * std::uint64_t(cube_size_) * std::uint64_t(cube_size_);
    // Slabs are taken in order and published as an unbroken run from the first: a frame drawing
    // meanwhile sees a cube growing slab by slab.
    for (int slab = next_slab_.fetch_add(1); slab < slabs && !stop_.load(std::memory_order_acquire);
         slab = next_slab_.fetch_add(1)) {
        make_voxel_cube_slabs(part.made.get() + std::size_t(slab) * per_slab * voxel_floats,
                              float(cube_size_), slabs_.first + slab, slabs_.first + slab + 1,
                              slabs_.first + slab);
        std::lock_guard<std::mutex> hold(publishing_);
        done_slabs_.push_back(slab);
        std::sort(done_slabs_.begin(), done_slabs_.end());
        while (!done_slabs_.empty() && done_slabs_.front() == published_slabs_) {
            done_slabs_.erase(done_slabs_.begin());
            ++published_slabs_;
        }
        part.progress.ready.store(std::uint64_t(published_slabs_) * per_slab,
                                  std::memory_order_release);
    }
    if (threads_left_.fetch_sub(1) == 1) {
        finished_.store(true, std::memory_order_release);
    }
}
