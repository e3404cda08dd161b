// The items of pointwise compression (LAS point formats 0 to 5): every field of a point in one
// arithmetic stream, each item predicting from the same item of the point before. A chunk's first
// point is stored raw and seeds every item; `next` then decodes one item of the following point
// into its place in the record.
#pragma once

#include "io/laz/arithmetic_decoder.hpp"
#include "io/laz/integer_decoder.hpp"
#include "io/laz/item_states.hpp"
#include "io/laz/item_tools.hpp"
#include "io/laz/rgb_prediction.hpp"
#include "io/laz/wavepacket_fields.hpp"

#include <cstdint>
#include <vector>

namespace laz {

// POINT10 version 2: the 20 bytes every format 0-5 record starts with.
class point10_decoder : point10_state<integer_decoder> {
  public:
    void first(const unsigned char *raw) { start(raw); }
    void next(arithmetic_decoder &d, unsigned char *out);
};

// GPSTIME11 version 2: the time as a 64-bit pattern, predicted from up to four interleaved
// sequences of regular steps.
class gpstime11_decoder : gpstime11_state<integer_decoder> {
  public:
    void first(const unsigned char *raw) { start(raw); }
    void next(arithmetic_decoder &d, unsigned char *out);

  private:
    void start_sequence(arithmetic_decoder &d);
};

// RGB12 version 2: red, green and blue as changes to the previous colour, green and blue
// predicted from how red changed.
class rgb12_decoder {
  public:
    rgb12_decoder();
    void first(const unsigned char *raw);
    void next(arithmetic_decoder &d, unsigned char *out);

  private:
    std::uint16_t last_[3] = {};
    rgb_models models_;
};

// BYTE version 2: extra bytes, each a change to the same byte of the point before.
class bytes10_decoder {
  public:
    explicit bytes10_decoder(unsigned count);
    void first(const unsigned char *raw);
    void next(arithmetic_decoder &d, unsigned char *out);

  private:
    std::vector<std::uint8_t> last_;
    std::vector<symbol_model> models_;
};

// WAVEPACKET13 version 1: the 29 bytes that point into a waveform (formats 4 and 5).
class wavepacket13_decoder {
  public:
    void first(const unsigned char *raw);
    void next(arithmetic_decoder &d, unsigned char *out);

  private:
    unsigned char last_[29] = {};
    wavepacket_models models_;
};

} // namespace laz
