/*
 * Answers what the rest of the program asks of the scene's cloud parts: how many points are ready,
 * the spans to draw, an even sample for fitting, colouring across parts, and drawing each object
 * through the fast renderer or point by point. Parts may still be filling, so every read of a part
 * goes through `ready()` or `drawn()`, which load the published counts. `agree_on_clouds` stores a
 * sample and a mask of lacking colour modes agreed on by every rank; once they are set,
 * `sample_clouds` and `missing_for` return them instead of looking at this process's parts.
 */
#include "app/scene.hpp"

#include "data/voxel_rhino.hpp"

#include <algorithm>

std::uint64_t cloud_points(const scene &s) {
    std::uint64_t n = 0;
    for (const auto &part : s.parts) {
        // Only records ready to draw count, never a preview's points.
        n += part->ready();
    }
    return n;
}

std::vector<cloud_span> cloud_spans(const scene &s) {
    std::vector<cloud_span> spans;
    for (const auto &part : s.parts) {
        spans.push_back(part->drawn());
    }
    return spans;
}

bool previewing(const scene &s) {
    return std::any_of(s.parts.begin(), s.parts.end(), [](const auto &part) {
        return part->ready() == 0 && part->preview_ready.load(std::memory_order_acquire) > 0;
    });
}

namespace {

// Points sampled for fitting: enough that the outline of a cloud is found to within a pixel or
// two, few enough to fit in a moment.
constexpr std::uint64_t sampled_points = 250'000;

// Every `step`th point of the clouds taken as one run, starting `before` points into the run.
void sample_every(const scene &s, std::uint64_t step, std::uint64_t before,
                  std::vector<point3> &out) {
    // `at` is the first index in this run that falls on the global stride: with step 4 and 10
    // points before, it is 2, the 12th point overall. After each part `at -= n` carries the
    // remainder into the next, so the stride runs unbroken across parts.
    std::uint64_t at = (step - before % step) % step;
    for (const auto &part : s.parts) {
        const cloud_span drawn = part->drawn();
        const float *r = drawn.records;
        const std::uint64_t n = drawn.count;
        for (; at < n; at += step) {
            // The fourth float of each record, its colour, is left out.
            out.push_back({r[4 * at], r[4 * at + 1], r[4 * at + 2]});
        }
        at -= n;
    }
}

} // namespace

cloud_sample sample_clouds(const scene &s) {
    // Once agreed, every rank fits from the same sample.
    if (s.whole_sample) {
        return *s.whole_sample;
    }
    cloud_sample sample;
    // A preview stands for the whole file: squares sized for the file's points, not its own.
    for (const auto &part : s.parts) {
        const cloud_span drawn = part->drawn();
        // A preview of 200,000 lines standing for 50,000,000 points makes the total 50,000,000 and
        // the step 200, so about 1,000 of its points are sampled while the total tells the file's
        // size.
        sample.total += part->ready() == 0 && drawn.count > 0
                            ? std::max(drawn.count, part->preview_stands_for)
                            : drawn.count;
    }
    // The step is at least 1: under 250,000 points, all are taken.
    sample_every(s, std::max<std::uint64_t>(1, sample.total / sampled_points), 0, sample.points);
    return sample;
}

namespace {

std::vector<colour_input> colour_inputs(scene &s) {
    std::vector<colour_input> inputs;
    for (auto &part : s.parts) {
        // Only the ready count is passed, and the cube's attributes are null.
        inputs.push_back({part->records(), std::size_t(part->ready()), part->attributes()});
    }
    return inputs;
}

} // namespace

void colour_scene(scene &s, colour_mode mode, cluster &all) {
    const std::vector<colour_input> inputs = colour_inputs(s);
    // Ranges are measured over every part, and through `all` every rank, before any part is
    // coloured, so one value maps to one colour everywhere.
    const colour_ranges ranges = measure_colour_ranges(inputs, mode, s.up_axis, all);
    for (const colour_input &input : inputs) {
        apply_colours(input, mode, s.up_axis, ranges);
    }
}

namespace {

constexpr colour_mode every_mode[] = {colour_mode::rgb, colour_mode::height, colour_mode::intensity,
                                      colour_mode::classification};

} // namespace

namespace {

// The sample one process holding every rank's clouds would take.
cloud_sample sample_everywhere(const scene &s, cluster &all) {
    // `before` shifts this rank's stride and the counts are summed, so the gathered points are
    // those one process holding every rank's clouds would take.
    const std::uint64_t mine = cloud_points(s);
    const std::uint64_t before = all.sum_before(mine);
    cloud_sample sample;
    sample.total = mine;
    all.sum({&sample.total, 1});
    std::vector<point3> local;
    sample_every(s, std::max<std::uint64_t>(1, sample.total / sampled_points), before, local);
    std::vector<float> flat;
    for (const point3 &p : local) {
        flat.insert(flat.end(), p.begin(), p.end());
    }
    const std::vector<float> gathered = all.gather(flat);
    // Points are rebuilt three floats at a time; a trailing partial triple would be dropped.
    for (std::size_t i = 0; i + 2 < gathered.size(); i += 3) {
        sample.points.push_back({gathered[i], gathered[i + 1], gathered[i + 2]});
    }
    return sample;
}

} // namespace

void agree_on_clouds(scene &s, cluster &all) {
    s.whole_sample = sample_everywhere(s, all);
    // Each rank sets a bit for each mode it lacks; summing the 0 or 1 counts and keeping those
    // above 0 makes a mode missing everywhere if any rank lacks it.
    unsigned missing = 0;
    for (colour_mode mode : every_mode) {
        missing |= missing_for(s, mode).empty() ? 0u : 1u << unsigned(mode);
    }
    std::uint64_t counts[std::size(every_mode)];
    for (std::size_t k = 0; k < std::size(every_mode); ++k) {
        counts[k] = missing >> k & 1u;
    }
    all.sum(counts);
    missing = 0;
    for (std::size_t k = 0; k < std::size(every_mode); ++k) {
        missing |= counts[k] > 0 ? 1u << k : 0u;
    }
    s.missing_modes = missing;
}

std::string missing_for(const scene &s, colour_mode mode) {
    // A cloud with no attributes, through which the wording of what a mode lacks is taken.
    static const point_cloud none;
    // With an agreed mask, this rank's own parts are not consulted.
    if (s.missing_modes) {
        return (*s.missing_modes >> unsigned(mode) & 1u) != 0 ? missing_for(none, mode)
                                                              : std::string();
    }
    for (const auto &part : s.parts) {
        // A rank's share of a file may hold no points, and so no attributes: it lacks nothing.
        if (part->ready() == 0 && !part->made) {
            continue;
        }
        const point_cloud *a = part->attributes();
        if (a == nullptr && mode == colour_mode::rgb) {
            continue; // the cube has colours of its own
        }
        if (auto missing = missing_for(a != nullptr ? *a : none, mode); !missing.empty()) {
            return missing;
        }
    }
    return {};
}

colour_mode next_colour_mode(const scene &s, colour_mode mode) {
    return next_colour_mode(mode, [&](colour_mode m) { return missing_for(s, m); });
}

namespace {

// An object's records and how many of them are drawn: the clouds' several runs, the others one.
std::vector<cloud_span> records_of(const scene &s, scene_object o) {
    switch (o) {
    case scene_object::cloud:
        return cloud_spans(s);
    case scene_object::axes:
        return {{s.repere.data(), std::uint64_t(axes_records)}};
    case scene_object::model:
        break;
    }
    // The model, and any value the switch does not return for, draws the built-in records.
    return {{voxel_rhino, std::uint64_t(size_object)}};
}

void plot_records(const render_device &device, const cloud_span &r) {
    for (std::uint64_t i = 0; i < r.count; ++i) {
        const float *v = r.records + voxel_floats * i;
        plot_point(device.target, device.eye, v[0], v[1], v[2], static_cast<int>(v[3]));
    }
}

} // namespace

long draw_object(renderer &r, const scene &s, scene_object o, const render_device &device,
                 bool plain, bool camera_on) {
    long points = 0;
    // Empty spans are skipped, so a part with nothing ready and no preview draws nothing; the sum
    // counts only spans drawn.
    for (const cloud_span &records : records_of(s, o)) {
        if (records.count == 0) {
            continue;
        }
        if (!plain) {
            r.draw(device, records.records, int(records.count));
        } else if (camera_on) {
            plot_records(device, records);
        } else {
            put_object_plain(records.records, int(records.count));
        }
        points += long(records.count);
    }
    return points;
}

long draw_scene(renderer &r, const scene &s, const scene_view &v, const render_device &device,
                bool plain) {
    long points = 0;
    for (scene_object o : v.order) {
        if (v.shown(o)) {
            points += draw_object(r, s, o, device, plain, v.camera_on);
        }
    }
    // The frame is finished once, after every shown object, since `draw_object` leaves it open.
    r.finish(device);
    return points;
}
