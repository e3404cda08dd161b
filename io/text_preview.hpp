// A thinned copy of a text cloud's points, taken from across the whole file in a moment: a text
// file must be read through once to learn its columns before its first point is kept, and a
// window shows this copy meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct text_sample {
    std::vector<std::array<double, 3>> points;
    std::uint64_t points_in_file = 0; // about: the file's size over its lines' mean length
};

// Up to `most` points from lines spread evenly over the file at `path`, each the first three
// numbers of a line of at least three (a line of column names, a PTS count, a comment is passed
// over). Only for a look: no column is decided and nothing is checked; any failure gives fewer
// points or none.
text_sample sample_text_points(const std::string &path, std::size_t most);
