// The encoding side of layered compression (LAS point formats 6 to 8, with extra bytes), the
// mirror of `layered_items.hpp`: every field group of a chunk into a layer of its own, each item
// keeping models and last values per scanner channel, choosing the symbols LASzip chooses. A
// layer whose field never changed in the chunk is left out (written as 0 bytes), as the decoder
// expects; the coordinates' layers are always written.
#pragma once

#include "io/laz/arithmetic_encoder.hpp"
#include "io/laz/integer_encoder.hpp"
#include "io/laz/item_states.hpp"
#include "io/laz/item_tools.hpp"
#include "io/laz/rgb_prediction.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace laz {

// One layer of a chunk being written: its bytes, its encoder, and whether it is kept.
struct layer_out {
    std::vector<unsigned char> bytes;
    std::optional<arithmetic_encoder> encoder;
    bool changed = false;

    void start(bool always) {
        bytes.clear();
        encoder.emplace(bytes);
        changed = always;
    }
    // The layer's size in the chunk: its stream ended, or 0 when left out.
    std::uint32_t finish() {
        if (!changed) {
            bytes.clear();
            return 0;
        }
        encoder->done();
        return std::uint32_t(bytes.size());
    }
    arithmetic_encoder &e() { return *encoder; }
};

// POINT14 version 3: nine layers (channel, returns and x, y; z; class; flags; intensity; scan
// angle; user data; point source; GPS time).
class point14_encoder {
  public:
    static constexpr unsigned layer_count = 9;
    point14_encoder();
    ~point14_encoder();

    // The chunk's first point; `context` becomes its scanner channel.
    void first(const unsigned char *raw, unsigned &context);
    // A later point; `context` becomes its channel where the channel changed, else 0, as LASzip
    // hands it to the items after it.
    void next(const unsigned char *raw, unsigned &context);
    layer_out &layer(unsigned i) { return layers_[i]; }

  private:
    using point = point14_fields;
    using channel = point14_channel<integer_encoder>;
    void start_channel(unsigned c, const point &from);
    void write_gps_time(channel &ch, std::uint64_t time);
    void start_gps_sequence(channel &ch, std::uint64_t time);

    std::array<layer_out, layer_count> layers_;
    std::array<std::unique_ptr<channel>, 4> channels_;
    unsigned current_ = 0;
};

// RGB14 and RGBNIR14 version 3.
class rgb14_encoder {
  public:
    explicit rgb14_encoder(bool nir) : nir_(nir) {}
    unsigned layer_count() const { return nir_ ? 2 : 1; }
    void first(const unsigned char *raw, unsigned context);
    void next(const unsigned char *raw, unsigned context);
    layer_out &layer(unsigned i) { return i == 0 ? rgb_ : nir_layer_; }

  private:
    struct channel {
        bool used = false;
        std::uint16_t last[4] = {};
        rgb_models rgb;
        symbol_model nir[3] = {symbol_model(4), symbol_model(256), symbol_model(256)};
    };
    void start_channel(unsigned c, const std::uint16_t *from);

    bool nir_;
    layer_out rgb_, nir_layer_;
    std::array<std::unique_ptr<channel>, 4> channels_;
    unsigned current_ = 0;
};

// BYTE14 version 3: each extra byte a layer of its own.
class bytes14_encoder {
  public:
    explicit bytes14_encoder(unsigned count) : count_(count), layers_(count) {}
    unsigned layer_count() const { return count_; }
    void first(const unsigned char *raw, unsigned context);
    void next(const unsigned char *raw, unsigned context);
    layer_out &layer(unsigned i) { return layers_[i]; }

  private:
    using channel = bytes14_channel;
    void start_channel(unsigned c, const std::uint8_t *from);

    unsigned count_;
    std::vector<layer_out> layers_;
    std::array<channel, 4> channels_;
    unsigned current_ = 0;
};

} // namespace laz
