// Where a draw goes: pixel memory the renderer writes 32-bit words into, and a depth plane when
// the mode needs one. Built from the SDL surface by the wrappers, or from a plain buffer by tests.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

struct frame {
    unsigned char *pixels = nullptr;
    int pitch = 3200; // bytes from one row to the next
    int width = 800;  // the window the points are clipped to
    int height = 600;
    // One key per 32-bit word of pixel memory (row * pitch / 4 + column), `height` rows of them:
    // the nearest point's depth above its colour. Empty keys are all ones. Null unless drawing
    // with depth.
    std::uint64_t *depth = nullptr;

    int words_per_row() const { return pitch / 4; }
    std::size_t words() const { return std::size_t(height) * std::size_t(words_per_row()); }
};

inline constexpr std::uint64_t empty_depth = std::numeric_limits<std::uint64_t>::max();

// The depth plane for a frame, empty to begin with; drawing leaves it empty again once the frame
// is finished.
struct depth_plane {
    std::vector<std::uint64_t> keys;
    explicit depth_plane(const frame &f) : keys(f.words(), empty_depth) {}
};
