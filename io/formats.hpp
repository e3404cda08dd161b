// The point cloud formats, one row each: how a file of the format is recognised from its first
// bytes and how it is read. Adding a format is a reader and a row.
#pragma once

#include "byte_source.hpp"
#include "point_sink.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct cloud_format {
    std::string_view name;
    // Whether the first bytes of a file (up to 4096) look like this format.
    bool (*sniff)(std::string_view head);
    // Reads the whole input; `size` is its length, so counts it cannot hold are refused before
    // anything is allocated for them.
    read_result (*read)(byte_source &in, std::uint64_t size, point_sink &sink);
    // The axis that points up in files of this kind: 'z' for scans, 'y' for meshes.
    char up;
};

// In the order they are tried: the text fallback last.
std::span<const cloud_format> cloud_formats();

// The format the first bytes of a file belong to, or null.
const cloud_format *format_of(std::string_view head);

// Opens `path`, tells the format from the content and reads it into `sink`. Only regular files
// are opened, and never in a way that could block (a FIFO is refused, not waited on). Errors and
// warnings start with the path.
struct load_result {
    std::string error;
    std::vector<std::string> warnings;
    const cloud_format *format = nullptr;
};
load_result load_point_cloud(const std::string &path, point_sink &sink);

// The readers, for the table and for tests and fuzzers that read from memory.
read_result read_las(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_laz(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_ply(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_pcd(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_pts(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_xyz(byte_source &in, std::uint64_t size, point_sink &sink);
bool looks_like_las(std::string_view head);
bool looks_like_laz(std::string_view head);
bool looks_like_ply(std::string_view head);
bool looks_like_pcd(std::string_view head);
bool looks_like_pts(std::string_view head);
bool looks_like_text(std::string_view head);
