#include "app/video_output.hpp"

#include "app/output_file.hpp"
#include "app/video_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef VOXEL_VIDEO_MODULE
#define VOXEL_VIDEO_MODULE "libvoxel-video.so"
#endif

namespace {

// Frames waiting to be encoded: enough to keep the encoder busy while a frame draws, few enough
// that a slow encoder holds the drawing back rather than fill the memory.
constexpr std::size_t most_waiting = 4;

// The video module, loaded once: beside the program (a build tree), else where it was installed.
// Null, with the reason, if it is in neither place.
const voxel_video_calls *video_module(std::string *why = nullptr) {
    static std::string reason;
    static const voxel_video_calls *calls = [] {
        std::error_code failed;
        const auto here = std::filesystem::read_symlink("/proc/self/exe", failed).parent_path();
        const std::string name = std::filesystem::path(VOXEL_VIDEO_MODULE).filename().string();
        void *module = nullptr;
        for (const std::string &place : {(here / name).string(), std::string(VOXEL_VIDEO_MODULE)}) {
            if ((module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) {
                break;
            }
            reason = ::dlerror();
        }
        using entry = const voxel_video_calls *(*)();
        const auto find = module != nullptr
                              ? reinterpret_cast<entry>(::dlsym(module, "voxel_video_module"))
                              : nullptr;
        return find != nullptr ? find() : nullptr;
    }();
    if (why != nullptr) {
        *why = reason;
    }
    return calls;
}

class module_writer final : public video_writer {
  public:
    module_writer(const voxel_video_calls &calls, std::string path)
        : calls_(calls), path_(std::move(path)) {}

    ~module_writer() override { abandon(); }

    std::string open(const video_settings &settings) {
        if (auto why = make_temporary(path_, temporary_); !why.empty()) {
            return why;
        }
        const voxel_video_settings s{settings.width, settings.height, settings.fps,
                                     settings.quality.value_or(-1)};
        char error[256] = {};
        const std::string ending = std::filesystem::path(path_).extension().string();
        std::string lower;
        for (char c : ending) {
            lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        width_ = settings.width;
        height_ = settings.height;
        video_ = calls_.open(temporary_.c_str(), lower.c_str(), &s, error, sizeof error);
        if (video_ == nullptr) {
            return error;
        }
        thread_ = std::thread([this] { work(); });
        return {};
    }

    void submit(frame_copy frame) override {
        std::unique_lock<std::mutex> hold(lock_);
        // The encoder reads frames of the size it was opened at, and no other.
        if (failure_.empty() && (frame.width != width_ || frame.height != height_)) {
            failure_ = "a frame of " + std::to_string(frame.width) + "x" +
                       std::to_string(frame.height) + " in a video of " + std::to_string(width_) +
                       "x" + std::to_string(height_);
        }
        changed_.wait(hold, [&] { return queue_.size() < most_waiting || !failure_.empty(); });
        if (failure_.empty()) {
            queue_.push_back(std::move(frame));
            changed_.notify_all();
        }
    }

    std::string failure() override {
        std::lock_guard<std::mutex> hold(lock_);
        return failure_;
    }

    std::string finish() override {
        stop_thread();
        std::string why = failure();
        char error[256] = {};
        if (why.empty() && calls_.end(video_, error, sizeof error) != 0) {
            why = error;
        }
        close();
        if (why.empty()) {
            why = put_in_place(temporary_, path_);
        } else {
            ::unlink(temporary_.c_str());
        }
        temporary_.clear();
        return why;
    }

    void abandon() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            failure_ = failure_.empty() ? "abandoned" : failure_;
            queue_.clear();
            changed_.notify_all();
        }
        stop_thread();
        close();
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
        }
    }

  private:
    void work() {
        for (;;) {
            frame_copy frame;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return !queue_.empty() || stopping_; });
                if (queue_.empty()) {
                    return;
                }
                frame = std::move(queue_.front());
                queue_.pop_front();
            }
            char error[256] = {};
            const int failed = calls_.frame(video_, frame.pixels.data(), error, sizeof error);
            std::lock_guard<std::mutex> hold(lock_);
            changed_.notify_all();
            if (failed != 0) {
                failure_ = failure_.empty() ? error : failure_;
                queue_.clear();
                return;
            }
        }
    }

    void stop_thread() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void close() {
        if (video_ != nullptr) {
            calls_.close(video_);
            video_ = nullptr;
        }
    }

    const voxel_video_calls &calls_;
    std::string path_, temporary_;
    void *video_ = nullptr;
    int width_ = 0, height_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<frame_copy> queue_;
    bool stopping_ = false;
    std::string failure_;
    std::thread thread_;
};

} // namespace

bool video_available() {
    return video_module() != nullptr;
}

std::unique_ptr<video_writer> open_video(const std::string &path, const video_settings &settings,
                                         std::string &error) {
    std::string why;
    const voxel_video_calls *calls = video_module(&why);
    if (calls == nullptr) {
        error = "this build has no video module (" + why + ")";
        return nullptr;
    }
    auto writer = std::make_unique<module_writer>(*calls, path);
    error = writer->open(settings);
    if (!error.empty()) {
        writer->abandon();
        return nullptr;
    }
    return writer;
}
