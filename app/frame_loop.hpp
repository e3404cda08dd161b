// The window, and the frames drawn in it: turn, draw, show, clear, count and print, frame after
// frame, until the run ends.
#pragma once

#include "app/cluster.hpp"
#include "app/cluster_frame.hpp"
#include "app/fps.hpp"
#include "app/frame_output.hpp"
#include "app/frame_painter.hpp"
#include "app/frame_stats.hpp"
#include "app/options.hpp"
#include "app/scene_setup.hpp"
#include "app/screenshot.hpp"
#include "app/video_output.hpp"
#include "render/renderer.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// SDL video and the window (headless, a surface) in `screen`, as the options ask; 0, or the exit
// status after reporting.
[[nodiscard]] int open_screen(const options &opts);

// What the frames left for the end of the run.
struct loop_outcome {
    frame_copy last_frame; // empty unless asked for
    frame_times times;
    long points = 0;           // drawn in the last frame
    int stdout_errno = 0;      // the first failed write to standard output
    std::string output_error;  // the first frame that could not be written
    double first_picture = -1; // seconds from the start to the first frame with points
    double became_whole = -1;  // seconds from the last start over to a whole picture
    frame_times combining;     // ranks drawing together: combining their frames
    double exported = -1; // seconds from the first frame drawn to the last written, with --output
    std::vector<double> coverage; // of moving progressive frames, sampled
};

// The benchmark's lines on the frames, the renderer's threads, and how the picture came.
void print_frame_figures(const options &opts, const renderer &r, const loop_outcome &out,
                         int ranks);

class frame_loop {
  public:
    // Once the window is open and the scene built.
    frame_loop(const options &opts, scene_setup &setup, renderer &r, cluster &all);

    // Frames until the window closes, --frames or the turntable is done, a stop signal arrives,
    // or standard output or an output file fails. Clouds still filling join the frames as they
    // arrive. 0, or the exit status of what stopped it.
    [[nodiscard]] int run();

    const loop_outcome &outcome() const { return out_; }

  private:
    [[nodiscard]] int open_video_output();
    std::string video_failure(const std::string &why) const;
    void wait_while_still();
    bool ends_here();
    void save_picture();
    [[nodiscard]] int resize();
    [[nodiscard]] int complete_scene();
    void refit();
    void follow_filling();
    void apply_requests();
    void move();
    void turn(std::chrono::steady_clock::time_point now);
    void pace();
    void agree();
    void recolour();
    void draw();
    void send();
    void present();
    void count();
    void finish();
    void show_title();

    const options &opts_;
    scene_setup &setup_;
    scene &s_;
    renderer &r_;
    cluster &all_;
    cluster_frame together_{all_};

    fps_counter counter_;
    scene_view view_;
    frame_painter painter_;
    colour_mode coloured_;    // what the clouds are coloured by
    bool filling_, complete_; // whether clouds are still arriving; whether they are completed
    depth_plane depth_;       // so that D can switch depth on at any frame
    std::unique_ptr<png_writers> writers_;
    std::unique_ptr<video_writer> video_;
    long total_; // frames the run draws; 0: until it is stopped
    progress_line progress_;
    std::chrono::steady_clock::time_point frame_start_;
    std::chrono::steady_clock::time_point resting_since_; // when the picture last started over
    bool was_whole_ = false;
    bool still_ = false;           // the last frame is the whole picture, and nothing moves
    std::optional<camera> fitted_; // the camera as F last fitted it to clouds still filling
    std::string title_;            // the window's, as last set
    std::chrono::steady_clock::time_point turned_at_;   // when the view last moved
    std::chrono::steady_clock::time_point due_;         // when a paced frame may next show
    int up_;                                            // the up axis the view started with
    std::chrono::steady_clock::time_point first_frame_; // when the first frame started
    std::uint64_t followed_ = 0; // points the view was last fitted to while they arrived
    bool previewed_ = false;     // a text file's preview was shown

    // The frame under way.
    long frame_ = 0; // from 1
    bool last_ = false;
    frame_plan plan_;
    render_device device_;
    bool locked_ = false;

    loop_outcome out_;
};
