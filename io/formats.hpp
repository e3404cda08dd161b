// The point cloud formats, one row each: how a file of the format is recognised from its first
// bytes and how it is read. Adding a format is a reader and a row.
#pragma once

#include "io/byte_source.hpp"
#include "io/point_sink.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The box a file's header says its points lie in, in the file's own coordinates, where the format
// keeps one: a cloud can be placed before its first point is read. `tolerance` is how far a point
// may stray from it through the file's own rounding.
struct header_box {
    double lo[3], hi[3];
    double tolerance;
};

// A part of a file, read by one of several processes that share it: records [first, last) of a
// file of records (for compressed records, whole chunks of them), or, for text, the lines whose
// first byte lies in [first, last). The parts of a file, read one after another, give exactly
// the points of the whole file.
struct file_part {
    std::uint64_t first = 0;
    std::uint64_t last = UINT64_MAX;
};

// How a file can be cut into parts, as its header (or its size, for text) says.
struct part_layout {
    enum class unit {
        whole,      // in one piece only
        records,    // fixed-size records: `records` of `record_bytes` from byte `data_begin` on
        line_bytes, // text: lines, cut at byte offsets in [data_begin, data_end)
        chunks      // `records` in chunks decoded alone, chunk i from byte chunk_offsets[i] on
                    // and from record chunk_first[i] on
    } how = unit::whole;
    std::uint64_t data_begin = 0, data_end = 0;
    std::uint64_t records = 0, record_bytes = 0;
    std::vector<std::uint64_t> chunk_offsets, chunk_first;
};

struct cloud_format {
    std::string_view name;
    // Whether the first bytes of a file (up to 4096) look like this format.
    bool (*sniff)(std::string_view head);
    // Reads the whole input; `size` is its length, so counts it cannot hold are refused before
    // anything is allocated for them.
    read_result (*read)(byte_source &in, std::uint64_t size, point_sink &sink);
    // The axis that points up in files of this kind: 'z' for scans, 'y' for meshes. Whether the
    // format says so (LAS does): else it is only what such files usually have, and a cloud's own
    // shape is the better guess.
    char up;
    bool says_up;
    // The box in the header, from the first bytes (up to 4096); null for formats without one.
    std::optional<header_box> (*box)(std::string_view head) = nullptr;
    // How the file may be cut into parts (whole for formats that cannot be), from the input
    // read from its start; and the reading of one part. Null for formats read whole only.
    part_layout (*layout)(byte_source &in, std::uint64_t size) = nullptr;
    read_result (*read_part)(byte_source &in, std::uint64_t size, point_sink &sink,
                             const file_part &part) = nullptr;
};

// The format the first bytes of a file belong to, or null.
const cloud_format *format_of(std::string_view head);

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using owned_file = std::unique_ptr<std::FILE, file_closer>;

// `path` opened for reading if it is a regular file (a FIFO is not waited on), with what `stat`
// says of it; null, and `error` saying why, if not.
owned_file open_regular(const std::string &path, struct stat &info, std::string &error);

// Opens `path`, tells the format from the content and reads it into `sink`. Only regular files
// are opened, and never in a way that could block (a FIFO is refused, not waited on). Errors and
// warnings start with the path.
struct load_result {
    std::string error;
    std::vector<std::string> warnings;
    const cloud_format *format = nullptr;
};
// With `stop`, reading stops soon after it is set, with an error the caller may pass over.
// With `part`, only that part of the file is read (the file's layout must allow it).
load_result load_point_cloud(const std::string &path, point_sink &sink,
                             const std::atomic<bool> *stop = nullptr,
                             const file_part *part = nullptr);

// How the file at `path` may be cut into parts; whole if it cannot be read or its format is
// read whole only (the reading itself will say what is wrong).
part_layout part_layout_of(const std::string &path);

// Why the file at `path` cannot be read as a point cloud, found from its first bytes (it cannot
// be opened, is not a regular file, or is of no format known), as the one line `load_point_cloud`
// would give; empty if it may be read, with its format in `format`.
std::string cloud_file_problem(const std::string &path, const cloud_format *&format);

// The box the header of the file at `path` gives, if it is of a format that keeps one and the
// box is one (finite, its least corner not above its greatest); none otherwise, or if the file
// cannot be read (the reading itself will say why).
std::optional<header_box> header_box_of(const std::string &path);

// The point cloud files in a directory (by their names' endings: .las, .laz (COPC too), .ply,
// .pcd, .pts, in any case), in name order, as paths; text files other than .pts are not taken.
// Empty with `error` set when the directory cannot be read or holds none.
std::vector<std::string> point_files_in(const std::string &directory, std::string &error);

// The readers, for the table and for tests and fuzzers that read from memory.
read_result read_las(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_laz(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_ply(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_pcd(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_pts(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_xyz(byte_source &in, std::uint64_t size, point_sink &sink);
read_result read_las_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part);
read_result read_ply_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part);
read_result read_pts_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part);
read_result read_xyz_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part);
read_result read_laz_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part);
part_layout laz_layout(byte_source &in, std::uint64_t size);
part_layout las_layout(byte_source &in, std::uint64_t size);
part_layout ply_layout(byte_source &in, std::uint64_t size);
part_layout text_layout(byte_source &in, std::uint64_t size);
bool looks_like_las(std::string_view head);
bool looks_like_laz(std::string_view head);
std::optional<header_box> las_header_box(std::string_view head);
bool looks_like_ply(std::string_view head);
bool looks_like_pcd(std::string_view head);
bool looks_like_pts(std::string_view head);
bool looks_like_text(std::string_view head);
