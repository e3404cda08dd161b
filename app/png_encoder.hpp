// Frames as PNG at drawing speed. A frame of a point cloud is mostly black, and libpng's defaults
// (zlib at level 6, a filter chosen row by row) spend 70-80 ms on a 1920x1080 one; libdeflate at
// level 2 with no filter writes files as small (within a fifth) in a sixth of that. The container
// is the chunks of a plain 8-bit PNG, each with its CRC: RGB, or indexed (a palette) when the frame
// has at most 256 colours, as a frame of a few colours or one shaded by depth often has. An index
// a pixel gives the compressor a third of the bytes, and the file is as exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A frame's rows as a PNG holds them before compression: each a filter byte (0, none) and the
// pixels' R, G, B, or their indices into `palette` where it has colours. Made where the frame is
// drawn, from the window's memory while it is still in the caches, so that an encoding thread
// reads 1 or 3 bytes a pixel once, not 4 twice.
struct png_rows {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB; empty for RGB rows
};

// From `height` rows of `width` words 0x00RRGGBB, `pitch` bytes apart; into `reused`, a buffer of
// an earlier frame, when given: its pages are already the process's.
png_rows png_rows_of(const void *pixels, int width, int height, std::size_t pitch,
                     std::vector<unsigned char> reused = {});

// The PNG file of the rows; empty if memory ran out.
std::vector<unsigned char> encode_png(const png_rows &rows);
