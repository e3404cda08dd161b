// How the program frames what it shows: the view it starts from (the demo's tumble, or a named
// view of the cloud, fitted to the picture), and the fit again when the cloud is complete, the
// window changes size or F asks for it.
#pragma once

#include "app/options.hpp"
#include "app/scene.hpp"
#include "app/scene_view.hpp"

#include <optional>

// An even sample of the scene's cloud (see `sample_clouds`), taken the first time a fit asks for
// it and kept for the rest of that fit: the view's framing and its point size measure the same
// points, and a view that fits nothing takes none.
class sample_on_demand {
  public:
    explicit sample_on_demand(const scene &s) : scene_(s) {}
    const cloud_sample &operator()() {
        if (!taken_) {
            taken_ = sample_clouds(scene_);
        }
        return *taken_;
    }

  private:
    const scene &scene_;
    std::optional<cloud_sample> taken_;
};

// The view the program starts from, for a picture of perspective `p`.
scene_view starting_view(const options &opts, const scene &s, const perspective &p);

// Whether the view turns about the up axis by itself: a turn, or a turntable.
bool turns_by_itself(const options &opts);

// The camera fitted to the scene's cloud as it is now: for the whole turn when it turns by
// itself, else as it looks; at --zoom when the options fix the zoom.
void frame_camera(camera &c, const options &opts, int up, sample_on_demand &sample,
                  const perspective &p);

// The view's point size fitted to the cloud as the camera sees it, while the options leave the
// size to the program and no key changed it.
void fit_point_size(scene_view &view, sample_on_demand &sample, const perspective &p);
