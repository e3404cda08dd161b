// LAS and LAZ files written from the point records of others: every record kept byte for byte
// (coordinates as the same integers, every attribute, extra bytes), the files one after another.
// The header is the first file's, made true for what is written: point counts and counts by
// return, bounds, the date, the program; its variable-length records (a projection's WKT or
// GeoTIFF keys among them) and extended ones are carried over, the laszip record made anew.
#pragma once

#include "io/point_sink.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct las_write_options {
    bool compressed = false;             // LAZ: points in chunks, our own encoder
    std::uint32_t chunk_points = 50'000; // points a chunk
    std::string software;                // the "generating software" the header names
    unsigned threads = 0;                // compressing chunks; 0: one per core
    bool copc = false;                   // COPC: an octree of chunks (implies compressed)
    // Told the points handed over so far, and how many there will be (0: not known), a batch at
    // a time; `expected` gives that count where the input cannot.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    std::uint64_t expected = 0;
    // COPC: the most bytes its points may take in memory while the tree is built; 0: no limit.
    std::uint64_t memory = 0;
};

// Files whose records can go into one: LAS or LAZ of one point format and record length, their
// coordinates on one scale and offset. Empty, or one line saying which file differs and how.
std::string check_mergeable(const std::vector<std::string> &paths, bool compressed);

// The records of the files at `paths`, in order, into `out` (a file it may seek in), their count
// into `written` when given. Empty, or one line saying what went wrong; `out` is then to be thrown
// away. LAZ chunks are compressed on every core.
std::string write_las_records(const std::vector<std::string> &paths,
                              const las_write_options &options, std::FILE *out,
                              std::uint64_t *written = nullptr);

// Points of another kind (PLY, PCD, text, or made in place) as LAS 1.4 records: point format 6,
// or 7 when they carry colours (8-bit channels as 16-bit, times 257), intensity rounded into 16
// bits, classes kept; one return of one. Coordinates at the finest power-of-ten scale at which
// the box of the points fits 32-bit integers from its least corner.
struct las_point_layout {
    bool colours = false;
    std::array<double, 3> scale{1, 1, 1}, offset{};
};
las_point_layout las_layout_for(const std::array<double, 3> &lo, const std::array<double, 3> &hi,
                                bool colours);

// Writes the points that `each` hands to the sink it is given, laid out as `layout` says; points
// with a coordinate that is not a number are left out. As `write_las_records` otherwise.
std::string write_las_points(const las_point_layout &layout,
                             const std::function<std::string(point_sink &)> &each,
                             const las_write_options &options, std::FILE *out,
                             std::uint64_t *written = nullptr);
