// LAS point records into LAZ chunks and the chunk table, the mirror of `chunk_decoder`: for a
// chunk, its first record raw and the rest through one arithmetic stream, item by item.
#pragma once

#include "io/laz/laszip_vlr.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace laz {

// The items a record of `point_format` with `extra` extra bytes is compressed as, at the versions
// LASzip 3.5 writes: pointwise for formats 0 to 3, layered for 6 to 8; empty for a format this
// encoder does not write (the wave packet formats).
std::vector<item> items_for(int point_format, std::uint16_t extra);
std::vector<item> pointwise_items(int point_format, std::uint16_t extra);
std::vector<item> layered_items(int point_format, std::uint16_t extra);

class chunk_encoder {
  public:
    // Records made of `items` (pointwise, or layered from POINT14 on), back to back.
    explicit chunk_encoder(const std::vector<item> &items);
    ~chunk_encoder();
    chunk_encoder(const chunk_encoder &) = delete;
    chunk_encoder &operator=(const chunk_encoder &) = delete;

    // Appends the chunk of `count` records (at least 1) to `out`.
    void encode(const unsigned char *records, std::size_t count, std::vector<unsigned char> &out);

  private:
    struct items;
    struct layers;
    std::unique_ptr<items> items_;   // pointwise
    std::unique_ptr<layers> layers_; // layered
    std::uint32_t record_length_ = 0;
};

// The chunk table: version 0, the number of chunks, then each chunk's byte count (and its point
// count first, when chunks vary in size) as a change to the one before.
std::vector<unsigned char> chunk_table(const std::vector<std::uint32_t> &points,
                                       const std::vector<std::uint32_t> &bytes, bool variable);

} // namespace laz
