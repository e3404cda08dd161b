#include "app/framing.hpp"

scene_view starting_view(const options &opts, const scene &s, const perspective &p) {
    scene_view view;
    view.order = opts.objects;
    view.mode = opts.mode;
    view.colour = opts.colour;
    view.auto_point_size = opts.auto_point_size;
    sample_on_demand sample(s);
    const motion moving = motion_of(opts);
    if (moving == motion::tumble && opts.turntable == 0) {
        // The rotation angles, as the demo has them; a zoom asked for takes the camera, which
        // then tumbles as the angles would.
        if (opts.zoom) {
            view.cam.zoom = *opts.zoom;
            view.start = view.cam;
            view.camera_on = true;
        }
        fit_point_size(view, sample, p);
        return view;
    }
    view.start = named_view(opts.view.empty() ? "iso" : opts.view, s.up_axis);
    frame_camera(*view.start, opts, s.up_axis, sample, p);
    view.cam = *view.start;
    view.camera_on = true;
    // A turntable moves by its own steps, a still view not at all.
    view.paused = opts.turntable > 0 || moving == motion::still;
    fit_point_size(view, sample, p);
    return view;
}

bool turns_by_itself(const options &opts) {
    return opts.turntable > 0 || motion_of(opts) == motion::turn;
}

void frame_camera(camera &c, const options &opts, int up, sample_on_demand &sample,
                  const perspective &p) {
    // --no-fit keeps the file's coordinates and the scene's scale: the camera does not fit either.
    if (opts.zoom || (!opts.fit && !opts.loads.empty())) {
        c.zoom = opts.zoom.value_or(1.0);
        c.pan_x = c.pan_y = 0;
        return;
    }
    if (turns_by_itself(opts)) {
        fit_turning_view(c, up, sample(), p);
    } else {
        fit_view(c, sample(), p);
    }
}

void fit_point_size(scene_view &view, sample_on_demand &sample, const perspective &p) {
    if (!view.auto_point_size) {
        return;
    }
    const camera seen = view.camera_on ? view.cam : camera_from_angles(0, 0, 0);
    view.mode.point_size = dense_point_size(seen, sample(), p, max_point_size);
}
