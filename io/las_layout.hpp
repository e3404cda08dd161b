// Where LAS keeps things: the public header's size for each version and the fields of each point
// format. Written once, for the reader and the writer, so that the two can never disagree.
#pragma once

#include <cstdint>

// The smallest public header of LAS 1.minor: 1.3 added the waveform offset, 1.4 the 64-bit
// counts and extended records.
constexpr std::uint32_t las_header_size(int minor) {
    return minor >= 4 ? 375 : minor == 3 ? 235 : 227;
}

// What each point format holds, and where. Every format starts with x, y, z (32-bit integers at
// 0, 4, 8) and a 16-bit intensity at 12.
struct las_point_format {
    int size;  // bytes of the format's own fields; a record may add extra bytes after them
    int rgb;   // offset of red, green, blue (16 bits each), or -1
    bool wide; // formats 6-10: a whole byte of class at 16; before, 5 bits at 15 under 3 flags

    int class_offset() const { return wide ? 16 : 15; }
};

inline constexpr int las_intensity_offset = 12;
inline constexpr int las_last_point_format = 10;

inline constexpr las_point_format las_point_formats[las_last_point_format + 1] = {
    {20, -1, false}, {28, -1, false}, {26, 20, false}, {34, 28, false},
    {57, -1, false}, {63, 28, false}, {30, -1, true},  {36, 30, true},
    {38, 30, true},  {59, -1, true},  {67, 30, true},
};
