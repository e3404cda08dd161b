#include "scene.hpp"

#include "voxel_rhino.hpp"

#include <algorithm>

object_records records_of(const scene &s, scene_object o) {
    switch (o) {
    case scene_object::cube:
        return {s.cloud.records.data(), int(s.cloud.size())};
    case scene_object::axes:
        return {s.repere.data(), repere_records};
    case scene_object::model:
        break;
    }
    return {voxel_rhino, size_object};
}

box cloud_box(const scene &s) {
    box b;
    const float *r = s.cloud.records.data();
    for (std::size_t i = 0; i < s.cloud.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], r[4 * i + k]);
            b.hi[k] = std::max(b.hi[k], r[4 * i + k]);
        }
    }
    return b;
}

void colour_scene(scene &s, colour_mode mode) {
    apply_colours(s.cloud, mode, s.up_axis);
}

namespace {

void plot_records(const render_device &device, const object_records &r) {
    for (int i = 0; i < r.count; ++i) {
        const float *v = r.data + voxel_floats * i;
        plot_point(device.target, device.eye, v[0], v[1], v[2], static_cast<int>(v[3]));
    }
}

} // namespace

long draw_scene(renderer &r, const scene &s, const scene_view &v, const render_device &device,
                bool plain) {
    long points = 0;
    for (scene_object o : v.order) {
        if (!v.shown(o)) {
            continue;
        }
        const object_records records = records_of(s, o);
        if (!plain) {
            r.draw(device, records.data, records.count);
        } else if (v.camera_on) {
            plot_records(device, records);
        } else {
            put_object_plain(records.data, records.count);
        }
        points += records.count;
    }
    r.finish(device);
    return points;
}
