// LZF, the byte-oriented compression of binary_compressed PCD files: literal runs and back
// references of up to 8 KiB, decoded here with every length checked against both buffers, and
// encoded for the writers.
#pragma once

#include <cstddef>
#include <string>

// Decompresses `in` into exactly `out_size` bytes at `out`. Returns an empty string, or what is
// wrong with the data (a reference before the start, a run past either end, a size that does
// not come out exact).
std::string lzf_decompress(const unsigned char *in, std::size_t in_size, unsigned char *out,
                           std::size_t out_size);

// LZF, greedy and small: for writing binary_compressed PCD.
std::string lzf_compress(const std::string &data);
