// The encoding side of pointwise compression (LAS point formats 0 to 3, with extra bytes), the
// mirror of `pointwise_items.hpp`: each item codes its field of a point against the same item of
// the point before, choosing the symbols LASzip chooses, so that the same points give the same
// bytes. A chunk's first point goes raw and seeds every item.
#pragma once

#include "io/laz/arithmetic_encoder.hpp"
#include "io/laz/integer_encoder.hpp"
#include "io/laz/item_states.hpp"
#include "io/laz/item_tools.hpp"
#include "io/laz/rgb_prediction.hpp"

#include <cstdint>
#include <vector>

namespace laz {

// POINT10 version 2: the 20 bytes every format 0-5 record starts with.
class point10_encoder : point10_state<integer_encoder> {
  public:
    void first(const unsigned char *raw) { start(raw); }
    void next(arithmetic_encoder &e, const unsigned char *raw);
};

// GPSTIME11 version 2: the time as a 64-bit pattern, as a step from one of four sequences.
class gpstime11_encoder : gpstime11_state<integer_encoder> {
  public:
    void first(const unsigned char *raw) { start(raw); }
    void next(arithmetic_encoder &e, const unsigned char *raw);

  private:
    void start_sequence(arithmetic_encoder &e, std::uint64_t time);
    // The sequence after `last_` within a 32-bit step of `time`, 1 to 3 on; 0 for none.
    unsigned other_sequence(std::uint64_t time) const;
};

// RGB12 version 2.
class rgb12_encoder {
  public:
    void first(const unsigned char *raw);
    void next(arithmetic_encoder &e, const unsigned char *raw);

  private:
    std::uint16_t last_[3] = {};
    rgb_models models_;
};

// BYTE version 2: extra bytes, each as a change to the same byte of the point before.
class bytes10_encoder {
  public:
    explicit bytes10_encoder(unsigned count);
    void first(const unsigned char *raw);
    void next(arithmetic_encoder &e, const unsigned char *raw);

  private:
    std::vector<std::uint8_t> last_;
    std::vector<symbol_model> models_;
};

} // namespace laz
