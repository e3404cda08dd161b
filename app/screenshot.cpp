#include "app/screenshot.hpp"

#include "app/png_encoder.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

bool has_ending(const std::string &name, std::string_view ending) {
    if (name.size() < ending.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ending.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[name.size() - ending.size() + i]);
        if (std::tolower(c) != ending[i]) {
            return false;
        }
    }
    return true;
}

bool png_name(const std::string &name) {
    return has_ending(name, ".png");
}

frame_copy capture_surface(const SDL_Surface &surface, int width, int height) {
    // Appended row by row, not zeroed first: a frame of 3840 x 2160 is 33 MB to write once.
    frame_copy frame{width, height, {}};
    frame.pixels.reserve(std::size_t(width) * std::size_t(height));
    const auto *bytes = static_cast<const unsigned char *>(surface.pixels);
    for (int row = 0; row < height; ++row) {
        const auto *words =
            reinterpret_cast<const std::uint32_t *>(bytes + std::size_t(row) * surface.pitch);
        frame.pixels.insert(frame.pixels.end(), words, words + width);
    }
    return frame;
}

bool write_png(std::FILE *file, const png_rows &rows, std::string &error) {
    const std::vector<unsigned char> png = encode_png(rows);
    if (png.empty()) {
        error = "out of memory";
        return false;
    }
    if (std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fflush(file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::string write_png_file(const std::string &path, const png_rows &rows, existing_file existing) {
    return write_file_atomically(
        path,
        [&](std::FILE *file) {
            std::string error;
            return write_png(file, rows, error) ? std::string() : error;
        },
        existing);
}

std::string write_png_file(const std::string &path, const frame_copy &frame,
                           existing_file existing) {
    try {
        return write_png_file(path,
                              png_rows_of(frame.pixels.data(), frame.width, frame.height,
                                          std::size_t(frame.width) * sizeof(std::uint32_t)),
                              existing);
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
}
