// Keeping a frame and writing it out as a PNG.
#pragma once

#include "app/output_file.hpp"
#include "app/png_encoder.hpp"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A copy of the surface's pixel words, row by row, without the pitch padding.
struct frame_copy {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

frame_copy capture_surface(const SDL_Surface &surface, int width, int height);

// Writes the rows to `file` as an 8-bit RGB PNG. On failure returns false and sets `error`.
[[nodiscard]] bool write_png(std::FILE *file, const png_rows &rows, std::string &error);

// Whether `name` ends in `ending` (given in lower case), in any case.
[[nodiscard]] bool has_ending(const std::string &name, std::string_view ending);

// Whether `name` ends in .png, in any case: every picture the program writes is PNG, and PNG data
// under another name (x.jpg) would mislead whoever opens it.
[[nodiscard]] bool png_name(const std::string &name);

// Writes the rows, or `frame` (each word read as 0x00RRGGBB), as a PNG file at `path`, whole or
// not at all; empty, or the reason it failed.
[[nodiscard]] std::string write_png_file(const std::string &path, const png_rows &rows,
                                         existing_file existing = existing_file::replace);
[[nodiscard]] std::string write_png_file(const std::string &path, const frame_copy &frame,
                                         existing_file existing = existing_file::replace);
