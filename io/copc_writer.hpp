// COPC (Cloud Optimized Point Cloud 1.0): a LAZ 1.4 file of point format 6, 7 or 8 whose chunks are
// the nodes of an octree, each level a thinned copy of the cloud, listed in a hierarchy record, so
// that a viewer reads only the nodes and levels of detail it needs.
//
// Levels are thinned on a grid: a node keeps one point in each of the 32 x 32 x 32 cells of its
// cube (the point of the cell whose record number hashes lowest, so that the choice is even and the
// same on every run, with no bias towards a corner), at most 32,768 points, and hands the rest to
// its eight children; a node of at most 20,000 points keeps them all and ends its branch. A grid is
// what the viewer's own sampling of a cloud does, every point lands in exactly one node, and one
// pass over the points sorted along a Morton curve builds the whole tree. All points are held in
// memory while the tree is built.
#pragma once

#include "io/las_header.hpp"
#include "io/las_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct copc_input {
    las_header header;               // of point format 6, 7 or 8
    std::vector<unsigned char> head; // the header's bytes, to start from
    std::vector<unsigned char> vlrs; // records carried over, whole
    std::uint32_t vlr_count = 0;
    std::vector<unsigned char> records; // every point record, back to back
    std::size_t files = 1;
};

// Writes the points as COPC into `out` (a file it may seek in); empty, or one line.
std::string write_copc(copc_input &in, const las_write_options &options, std::FILE *out,
                       std::uint64_t *written = nullptr);
