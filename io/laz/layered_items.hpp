// The items of layered compression (LAS 1.4 point formats 6 to 10): in each chunk every field
// group is a stream of its own, a layer, so a reader decodes only the layers it needs and passes
// over the rest by their byte counts. Every item keeps up to four sets of models and last values,
// one per scanner channel: POINT14 decodes the channel of each point and hands it on as the
// `context` of the items after it. A layer of 0 bytes holds a field that did not change in the
// chunk.
//
// `first` takes the chunk's raw first point and the item's layers, and starts the layers' decoders
// when more points follow; `next` decodes the item of the following point into its place in the
// record. An item that does not decode a layer leaves
// its fields as they were in the chunk's first point.
//
// Version 4 of the items after POINT14 differs from version 3 in one thing: on a switch to a
// channel already used in the chunk, version 3 still predicts that point from the channel it
// comes from, version 4 from the channel's own last values. POINT14 is the same in both.
#pragma once

#include "io/laz/arithmetic_decoder.hpp"
#include "io/laz/integer_decoder.hpp"
#include "io/laz/item_states.hpp"
#include "io/laz/item_tools.hpp"
#include "io/laz/rgb_prediction.hpp"
#include "io/laz/wavepacket_fields.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace laz {

struct layer {
    const unsigned char *data = nullptr;
    std::uint32_t size = 0;
};

// A layer's decoder, started when the layer is wanted and not empty.
struct layer_stream {
    arithmetic_decoder decoder;
    bool on = false;

    void start(const layer &l, bool wanted, bool more_points) {
        on = more_points && wanted && l.size > 0;
        if (on) {
            decoder.start(l.data, l.data + l.size);
        }
    }
    bool overrun() const { return on && decoder.overrun(); }
    bool ended() const { return !on || decoder.at_end(); }
};

// POINT14 version 3: the 30 bytes every format 6-10 record starts with. Nine layers: channel,
// returns and x, y; z; class; flags; intensity; scan angle; user data; point source; GPS time.
class point14_decoder {
  public:
    static constexpr unsigned layer_count = 9;
    // `every_field`: all nine layers; otherwise only those the program draws (x, y, z, class,
    // intensity).
    explicit point14_decoder(bool every_field);
    ~point14_decoder();

    void first(const unsigned char *raw, const layer *layers, bool more_points, unsigned &context);
    void next(unsigned char *out, unsigned &context);
    const layer_stream &stream(unsigned i) const { return layers_[i]; }

  private:
    using point = point14_fields;
    using channel = point14_channel<integer_decoder>;

    void start_channel(unsigned c, const point &from);
    void read_gps_time(channel &ch);
    void start_gps_sequence(channel &ch);

    bool every_field_;
    std::array<layer_stream, layer_count> layers_;
    std::array<std::unique_ptr<channel>, 4> channels_;
    unsigned current_ = 0;
};

// RGB14 and RGBNIR14 version 3: colour as in RGB12 version 2, in a layer of its own; near
// infrared (RGBNIR14 only) in a second layer.
class rgb14_decoder {
  public:
    // `every_field`: the near infrared layer too. `own_channels`: version 4.
    rgb14_decoder(bool nir, bool every_field, bool own_channels);
    unsigned layer_count() const { return nir_ ? 2 : 1; }

    void first(const unsigned char *raw, const layer *layers, bool more_points, unsigned context);
    void next(unsigned char *out, unsigned context);
    const layer_stream &stream(unsigned i) const { return i == 0 ? rgb_ : nir_layer_; }

  private:
    struct channel {
        bool used = false;
        std::uint16_t last[4] = {}; // red, green, blue, near infrared
        std::unique_ptr<rgb_models> rgb;
        std::unique_ptr<symbol_model[]> nir; // bytes used, low byte, high byte
    };
    void start_channel(unsigned c, const std::uint16_t *from);

    bool nir_, every_field_, own_channels_;
    layer_stream rgb_, nir_layer_;
    std::array<channel, 4> channels_;
    unsigned current_ = 0;
};

// BYTE14 version 3: each extra byte a layer of its own, a change to the same byte before.
class bytes14_decoder {
  public:
    bytes14_decoder(unsigned count, bool every_field, bool own_channels);
    unsigned layer_count() const { return count_; }

    void first(const unsigned char *raw, const layer *layers, bool more_points, unsigned context);
    void next(unsigned char *out, unsigned context);
    const layer_stream &stream(unsigned i) const { return layers_[i]; }

  private:
    using channel = bytes14_channel;
    void start_channel(unsigned c, const std::uint8_t *from);

    unsigned count_;
    bool every_field_, own_channels_;
    std::vector<layer_stream> layers_;
    std::array<channel, 4> channels_;
    unsigned current_ = 0;
};

// WAVEPACKET14 version 3: the wave packet fields in one layer.
class wavepacket14_decoder {
  public:
    wavepacket14_decoder(bool every_field, bool own_channels)
        : every_field_(every_field), own_channels_(own_channels) {}
    static constexpr unsigned layer_count = 1;

    void first(const unsigned char *raw, const layer *layers, bool more_points, unsigned context);
    void next(unsigned char *out, unsigned context);
    const layer_stream &stream(unsigned) const { return layer_; }

  private:
    struct channel {
        bool used = false;
        unsigned char last[29] = {};
        std::unique_ptr<wavepacket_models> models;
    };
    void start_channel(unsigned c, const unsigned char *from);

    bool every_field_, own_channels_;
    layer_stream layer_;
    std::array<channel, 4> channels_;
    unsigned current_ = 0;
};

} // namespace laz
