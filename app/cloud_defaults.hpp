// What a loaded cloud is shown with when the options leave it to the program: which axis is up
// when the file does not say, and what it is coloured by. A LiDAR user's first look at a scan:
// its own colours if it has them, else its heights, or its intensities where heights tell little.
#pragma once

#include "app/colour_modes.hpp"

#include <array>

// The axis (0 x, 1 y, 2 z) a cloud of extents `size` most likely has up: a scan is far wider than
// it is tall, so the axis it is clearly thinnest along (at most half of the next thinnest), else
// `usual`, what files of its kind usually have.
struct up_guess {
    int axis;
    bool from_shape; // the shape decided, not the usual axis
};
up_guess guess_up_axis(const std::array<double, 3> &size, int usual);

// A cloud whose heights barely vary: at most a fiftieth of its width. Heights colour it in one
// shade; its intensities show its markings.
bool flat_cloud(const std::array<double, 3> &size, int up);

// What the cloud has to colour it by.
struct colour_sources {
    bool colours = false;      // its own
    bool dark_colours = false; // its own, every one nearly black: 8-bit values in 16-bit fields
    bool intensities = false;
    bool flat = false;
};
colour_mode suited_colour(const colour_sources &has);
