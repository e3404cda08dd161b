// A video written frame by frame through FFmpeg's libraries, encoded on a thread of its own while
// the next frames draw: H.264 in MP4 and Matroska, VP9 in WebM, GIF with a palette of its own for
// every frame. Written into a hidden temporary file beside its name and put in place only when
// whole: a run that fails or is interrupted leaves no partial video.
#pragma once

#include "app/screenshot.hpp"

#include <memory>
#include <optional>
#include <string>

// Whether `name` ends in .mp4, .mkv, .webm or .gif, in any case.
inline bool video_name(const std::string &name) {
    return has_ending(name, ".mp4") || has_ending(name, ".mkv") || has_ending(name, ".webm") ||
           has_ending(name, ".gif");
}

// Whether this build writes videos: it does when FFmpeg's libraries were there to build with.
bool video_available();

struct video_settings {
    int width = 800, height = 600;
    int fps = 30;
    // The encoder's constant rate factor, lower is better: none gives 18 for H.264 (visually
    // lossless) and 31 for VP9. GIF has none.
    std::optional<int> quality;
};

class video_writer {
  public:
    virtual ~video_writer() = default;
    // Queues a frame of the settings' size; waits while a few are already waiting.
    virtual void submit(frame_copy frame) = 0;
    // The first failure so far, or empty.
    virtual std::string failure() = 0;
    // Encodes what is queued, ends the file and puts it in place; the first failure, or empty.
    virtual std::string finish() = 0;
    // Stops, and leaves no file.
    virtual void abandon() = 0;
};

// A writer for the video at `path`, its container named by its ending; null with `error` set if
// it cannot be opened (no encoder, a place that takes no file).
std::unique_ptr<video_writer> open_video(const std::string &path, const video_settings &settings,
                                         std::string &error);
