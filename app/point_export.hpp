// --write: the loaded files' points into one LAS or LAZ file, before and apart from any picture.
#pragma once

#include "app/options.hpp"

#include <string>
#include <vector>

// Whether the run asks for a picture besides the points: a screenshot, frames or raw pixels.
bool asks_for_picture(const options &opts);

// Writes `files` (the loads, expanded) as --write names; 0, or the exit status after reporting.
int write_points(const options &opts, const std::vector<std::string> &files);
