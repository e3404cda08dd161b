// The scene the frames draw: the cube, or the files --load names in its place, then the axes and
// the model. The clouds are filled before the window opens when the first frame must show them
// whole, else on threads of their own while the frames already draw what is ready; either way
// they are completed (fitted together, coloured) once whole.
#pragma once

#include "app/cluster.hpp"
#include "app/options.hpp"
#include "app/scene.hpp"
#include "app/scene_filling.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A script: a run that ends by itself and whose frames are its product. It waits for the whole
// cloud, and draws every point unless told otherwise.
bool scripted(const options &opts);

class scene_setup {
  public:
    // `start` is when the run started, for the benchmark's loading figures.
    scene_setup(const options &opts, const std::vector<std::string> &files,
                std::chrono::steady_clock::time_point start, cluster &all);

    // Before the window opens: the files are looked at, so that a bad one is reported without a
    // flash, or the cube's memory is taken; then the clouds are filled and completed, unless
    // frames are to draw them as they fill. 0, or the exit status (the same on every rank) after
    // reporting.
    [[nodiscard]] int prepare();

    // Once the window is open: the axes, the scaled model and the angles at rest; clouds still to
    // fill start filling.
    void build();

    // The clouds still filling, or null when they are whole and complete.
    const scene_filling *filling() const { return filling_.get(); }

    // Once the clouds are filled: what went wrong in reading them, if anything; the clouds fitted
    // together and coloured as asked. 0, or the exit status after reporting.
    [[nodiscard]] int complete();

    // The filling stops where it got to: the window closed before the clouds were whole.
    void stop_filling();

    scene &drawn() { return *scene_; }
    // What the clouds are coloured by: as asked, or, once complete, what suits them.
    colour_mode colour() const { return colour_; }
    const std::vector<std::string> &files() const { return files_; }
    std::chrono::steady_clock::time_point start() const { return start_; }

  private:
    [[nodiscard]] int prepare_files();
    [[nodiscard]] int prepare_cube();
    bool whole_before_first_frame() const;
    void share_files(placement &place);
    [[nodiscard]] int check_shares();
    void print_loading_figures(std::uint64_t points);
    void choose_up_axis();
    [[nodiscard]] int colour_clouds();
    void choose_colour();
    void print_summary(std::uint64_t points);
    std::vector<std::array<double, 6>> file_bounds();
    void warn_if_out_of_sight();
    std::vector<point_cloud *> scene_clouds();
    record_bounds bounds_everywhere(const std::vector<point_cloud *> &clouds);

    const options &opts_;
    const std::vector<std::string> &files_;
    std::chrono::steady_clock::time_point start_;
    cluster &all_;
    std::unique_ptr<scene> scene_ = std::make_unique<scene>();
    std::unique_ptr<scene_filling> filling_;
    std::vector<const cloud_format *> formats_; // each file's
    std::vector<std::array<double, 6>> bounds_; // each file's, once complete
    colour_mode colour_;
    std::vector<std::string> notes_; // what the program chose for the user, said once all is well
};
