#include "io/laz/layered_items.hpp"

namespace laz {

bytes14_decoder::bytes14_decoder(unsigned count, bool every_field, bool own_channels)
    : count_(count), every_field_(every_field), own_channels_(own_channels), layers_(count) {}

void bytes14_decoder::start_channel(unsigned c, const std::uint8_t *from) {
    channels_[c].start(from, count_, every_field_);
}

void bytes14_decoder::first(const unsigned char *raw, const layer *layers, bool more_points,
                            unsigned context) {
    for (unsigned i = 0; i < count_; ++i) {
        layers_[i].start(layers[i], every_field_, more_points);
    }
    for (channel &ch : channels_) {
        ch.used = false;
    }
    current_ = context;
    start_channel(current_, raw);
}

void bytes14_decoder::next(unsigned char *out, unsigned context) {
    // As for colour: in version 3 a switch to a channel already used keeps predicting from the
    // channel left.
    std::uint8_t *last = channels_[current_].last.data();
    if (current_ != context) {
        current_ = context;
        if (!channels_[current_].used || own_channels_) {
            if (!channels_[current_].used) {
                start_channel(current_, last);
            }
            last = channels_[current_].last.data();
        }
    }
    channel &ch = channels_[current_];
    for (unsigned i = 0; i < count_; ++i) {
        if (layers_[i].on) {
            last[i] = std::uint8_t(last[i] + layers_[i].decoder.decode_symbol(ch.models[i]));
        }
        out[i] = last[i];
    }
}

} // namespace laz
