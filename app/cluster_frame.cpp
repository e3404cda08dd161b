#include "app/cluster_frame.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// A pixel no point of this rank reached, in record order: no colour word has its top bits set.
constexpr std::uint32_t not_drawn = 0xFF000000u;
constexpr std::uint64_t no_key_least = ~std::uint64_t(0);

// What is sent of a frame: the plan and how many objects are shown; then the objects, in order.
struct sent_frame {
    frame_plan plan;
    std::uint32_t shown_count = 0;
};
static_assert(std::is_trivially_copyable_v<sent_frame>);

void took(std::chrono::steady_clock::time_point start, double *ms) {
    if (ms != nullptr) {
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
    }
}

} // namespace

void cluster_frame::agree(scene_view &view, frame_plan &plan) {
    sent_frame sent;
    sent.plan = plan;
    std::vector<std::uint8_t> shown;
    for (scene_object o : view.order) {
        if (view.shown(o)) {
            shown.push_back(std::uint8_t(o));
        }
    }
    sent.shown_count = std::uint32_t(shown.size());
    all_.broadcast(&sent, sizeof sent);
    shown.resize(sent.shown_count);
    all_.broadcast(shown.data(), shown.size());
    if (all_.leader()) {
        return;
    }
    plan = sent.plan;
    rotation_x = plan.angles[0];
    rotation_y = plan.angles[1];
    rotation_z = plan.angles[2];
    view.order.clear();
    view.hidden.clear();
    for (std::uint8_t o : shown) {
        view.order.push_back(scene_object(o));
    }
    view.mode = plan.mode;
    view.colour = plan.colour;
    view.camera_on = plan.camera_on;
}

long cluster_frame::draw(renderer &r, const scene &s, const scene_view &v,
                         const render_device &device, bool plain, double *combining_ms) {
    if (all_.ranks() == 1) {
        return draw_scene(r, s, v, device, plain);
    }
    const frame &f = device.target;
    auto *pixels = reinterpret_cast<std::uint32_t *>(f.pixels);
    const std::size_t words = f.words();
    keys_.resize(words);
    long points = 0;
    if (device.mode.depth && f.depth != nullptr) {
        // The least key wins whatever the order the points come in: each rank draws its share,
        // the leader the other objects too, all in one frame.
        for (scene_object o : v.order) {
            if (v.shown(o) && (o == scene_object::cloud || all_.leader())) {
                points += draw_object(r, s, o, device, plain, v.camera_on);
            }
        }
        std::uint32_t *depth = f.depth->depth.data();
        for (std::size_t i = 0; i < words; ++i) {
            keys_[i] =
                depth[i] == empty_depth ? no_key_least : std::uint64_t(depth[i]) << 32 | pixels[i];
        }
        const auto start = std::chrono::steady_clock::now();
        all_.composite(keys_, true);
        took(start, combining_ms);
        render_device finishing = device;
        if (all_.leader()) {
            // Eye-dome lighting shades from the combined depths, which finishing then empties;
            // without it the depths are not needed and the leader's own are emptied as drawn.
            const bool depths = device.mode.edl;
            for (std::size_t i = 0; i < words; ++i) {
                const std::uint64_t k = keys_[i];
                pixels[i] = k == no_key_least ? 0u : std::uint32_t(k);
                if (depths) {
                    depth[i] = std::uint32_t(k >> 32);
                }
            }
            if (depths) {
                r.depths_written(f);
            }
        } else {
            finishing.mode.edl = false; // only the depths this rank drew are emptied
        }
        r.finish(finishing);
    } else {
        // Record order: each object drawn alone into a frame of `not_drawn`, every pixel it
        // reached stamped with its place, later objects above earlier ones and, within the
        // cloud, later ranks above earlier ones; the greatest stamp wins.
        std::fill(keys_.begin(), keys_.end(), 0);
        const auto ranks = std::uint64_t(all_.ranks());
        std::uint64_t place = 0;
        for (scene_object o : v.order) {
            if (!v.shown(o)) {
                continue;
            }
            const bool cloud = o == scene_object::cloud;
            const std::uint64_t stamp =
                place++ * ranks + (cloud ? std::uint64_t(all_.rank()) + 1 : ranks);
            if (!cloud && !all_.leader()) {
                continue;
            }
            std::fill(pixels, pixels + words, not_drawn);
            points += draw_object(r, s, o, device, plain, v.camera_on);
            for (std::size_t i = 0; i < words; ++i) {
                if (pixels[i] != not_drawn) {
                    keys_[i] = stamp << 32 | pixels[i];
                }
            }
        }
        const auto start = std::chrono::steady_clock::now();
        all_.composite(keys_, false);
        took(start, combining_ms);
        if (all_.leader()) {
            for (std::size_t i = 0; i < words; ++i) {
                pixels[i] = std::uint32_t(keys_[i]); // no stamp: black
            }
        }
        r.finish(device);
    }
    std::uint64_t total = std::uint64_t(points);
    all_.sum({&total, 1});
    return long(total);
}
