// Filling the scene's clouds: reading its files one after another, or making the cube, on threads
// of their own while frames draw what is ready, or to the end before the first frame (a script
// waits for the whole cloud).
#pragma once

#include "app/data_share.hpp"
#include "app/scene.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class scene_filling {
  public:
    // The files at `paths`, a part each, into `s`, placed by `place` (the same for all of them).
    // `boxes` are the files' header boxes, checked against their points. Among several files, one
    // that holds no points is passed over with a warning, unless none holds any.
    scene_filling(scene &s, std::vector<std::string> paths, const placement &place,
                  std::vector<std::optional<header_box>> boxes);
    // Only `shares` of the files, a part each: a rank's share of them.
    scene_filling(scene &s, std::vector<std::string> paths, const placement &place,
                  std::vector<std::optional<header_box>> boxes, std::vector<file_share> shares);
    // The demo's cube of half-extent `size` (a whole number), in one part, made by `threads`;
    // of its 2 x size slabs along x, only `slabs` (a rank's share, or all of them), in order.
    // The records are `make_voxel_cube`'s, slab by slab.
    scene_filling(scene &s, int size, int threads, slab_range slabs);
    ~scene_filling();
    scene_filling(const scene_filling &) = delete;
    scene_filling &operator=(const scene_filling &) = delete;

    // On threads of their own; `finished` says when they are done.
    void start();
    // To the end before returning: the files read here, the cube by all its threads.
    void run();
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Stops reading as soon as it can and waits for it: the clouds stay as far as they got.
    void stop();
    // Waits until the threads `start` started are done.
    void wait();

    // Once finished: the first error (one line naming the file), the warnings, and whether the
    // clouds still need fitting together (their placement kept the points relative to the
    // first, or a header's box was wrong).
    [[nodiscard]] const std::string &error() const { return error_; }
    const std::vector<std::string> &warnings() const { return warnings_; }
    bool needs_fit() const { return needs_fit_; }
    // What each part of the scene is: a share of a file, a part each, in order.
    const std::vector<file_share> &shares() const { return shares_; }

    // How much of the clouds has arrived, 0 to 1, while they fill: each file counts by its size,
    // and by the share of the points it announced that are ready (none before it announced any:
    // a text file is read through once to learn its columns first).
    double arrived() const;

  private:
    void read_files();
    void show_preview(std::size_t share);
    void make_cube();

    scene &scene_;
    std::vector<std::string> paths_;
    placement place_;
    std::vector<std::optional<header_box>> boxes_;
    std::vector<file_share> shares_;
    std::vector<double> sizes_; // each share's file's, in bytes
    int cube_size_ = 0, cube_threads_ = 1;
    slab_range slabs_;
    std::atomic<int> next_slab_{0};
    std::atomic<int> threads_left_{0};
    std::mutex publishing_;
    std::vector<int> done_slabs_; // made, but after a slab not yet made
    int published_slabs_ = 0;

    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false}, finished_{false};
    std::string error_;
    std::vector<std::string> warnings_;
    bool needs_fit_ = false;
    // Every file read here whole: a file with no points can be told apart from a share of one,
    // and so passed over.
    bool all_files_ = false;
    bool previews_ = false; // text files show a thinned copy while they are read through first
};
