// Frames as PNG at drawing speed. A frame of a point cloud is mostly black, and libpng's defaults
// (zlib at level 6, a filter chosen row by row) spend 70-80 ms on a 1920x1080 one; libdeflate at
// level 2 with no filter writes files as small (within a fifth) in a sixth of that. The container
// is the four chunks of a plain 8-bit RGB PNG, each with its CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PNG file of a width x height frame of 0x00RRGGBB words, row after row; empty if memory ran
// out.
std::vector<unsigned char> encode_png(const std::uint32_t *pixels, int width, int height);
