// The colour coding RGB12 version 2 and the layered RGB14 share: a symbol says which bytes of
// red, green and blue changed and whether the colour is grey; each changed byte follows as a
// difference, green's predicted by how red's same byte moved and blue's by the average of red's
// and green's moves.
#pragma once

#include "io/laz/arithmetic_decoder.hpp"
#include "io/laz/arithmetic_encoder.hpp"
#include "io/laz/item_tools.hpp"

#include <cstdint>

namespace laz {

struct rgb_models {
    symbol_model used{128};
    symbol_model red_low{256}, red_high{256};
    symbol_model green_low{256}, green_high{256};
    symbol_model blue_low{256}, blue_high{256};

    void reset() {
        for (symbol_model *m :
             {&used, &red_low, &red_high, &green_low, &green_high, &blue_low, &blue_high}) {
            m->reset();
        }
    }
};

// The colour after `last`, written to `rgb`, which may be `last` itself.
inline void decode_rgb(arithmetic_decoder &d, rgb_models &m, const std::uint16_t last[3],
                       std::uint16_t rgb[3]) {
    const std::uint32_t used = d.decode_symbol(m.used);
    const auto low = [](std::uint32_t v) { return std::int32_t(v & 0xFF); };
    const auto high = [](std::uint32_t v) { return std::int32_t(v >> 8); };
    // A changed byte is a difference modulo 256 to its prediction.
    const auto changed = [&](symbol_model &model, std::uint32_t predicted) {
        return (d.decode_symbol(model) + predicted) & 0xFF;
    };
    std::uint32_t red = used & 1 ? changed(m.red_low, last[0] & 0xFF) : last[0] & 0xFF;
    red |= (used & 2 ? changed(m.red_high, last[0] >> 8) : last[0] >> 8) << 8;
    if ((used & 64) == 0) {
        rgb[0] = rgb[1] = rgb[2] = std::uint16_t(red); // grey
        return;
    }
    std::int32_t move = low(red) - low(last[0]);
    std::uint32_t green =
        used & 4 ? changed(m.green_low, clamp_byte(move + low(last[1]))) : last[1] & 0xFF;
    std::uint32_t blue = last[2] & 0xFF;
    if (used & 16) {
        move = (move + low(green) - low(last[1])) / 2;
        blue = changed(m.blue_low, clamp_byte(move + low(last[2])));
    }
    move = high(red) - high(last[0]);
    green |= (used & 8 ? changed(m.green_high, clamp_byte(move + high(last[1]))) : last[1] >> 8)
             << 8;
    if (used & 32) {
        move = (move + high(green) - high(last[1])) / 2;
        blue |= changed(m.blue_high, clamp_byte(move + high(last[2]))) << 8;
    } else {
        blue |= last[2] & 0xFF00;
    }
    rgb[0] = std::uint16_t(red);
    rgb[1] = std::uint16_t(green);
    rgb[2] = std::uint16_t(blue);
}

// The mirror: `rgb` coded after `last`, the bytes that changed as the decoder above reads them.
inline void encode_rgb(arithmetic_encoder &e, rgb_models &m, const std::uint16_t last[3],
                       const std::uint16_t rgb[3]) {
    const auto low = [](std::uint32_t v) { return std::int32_t(v & 0xFF); };
    const auto high = [](std::uint32_t v) { return std::int32_t(v >> 8); };
    const bool grey = low(rgb[0]) == low(rgb[1]) && low(rgb[0]) == low(rgb[2]) &&
                      high(rgb[0]) == high(rgb[1]) && high(rgb[0]) == high(rgb[2]);
    std::uint32_t used = 0;
    for (int c = 0; c < 3; ++c) {
        used |= std::uint32_t(low(rgb[c]) != low(last[c])) << (2 * c);
        used |= std::uint32_t(high(rgb[c]) != high(last[c])) << (2 * c + 1);
    }
    used |= std::uint32_t(!grey) << 6;
    e.encode_symbol(m.used, used);
    const auto changed = [&](symbol_model &model, std::int32_t value, std::uint32_t predicted) {
        e.encode_symbol(model, std::uint32_t(value - std::int32_t(predicted)) & 0xFF);
    };
    const std::int32_t move_low = low(rgb[0]) - low(last[0]);
    const std::int32_t move_high = high(rgb[0]) - high(last[0]);
    if (used & 1) {
        changed(m.red_low, low(rgb[0]), low(last[0]));
    }
    if (used & 2) {
        changed(m.red_high, high(rgb[0]), high(last[0]));
    }
    if (grey) {
        return;
    }
    if (used & 4) {
        changed(m.green_low, low(rgb[1]), clamp_byte(move_low + low(last[1])));
    }
    if (used & 16) {
        const std::int32_t move = (move_low + low(rgb[1]) - low(last[1])) / 2;
        changed(m.blue_low, low(rgb[2]), clamp_byte(move + low(last[2])));
    }
    if (used & 8) {
        changed(m.green_high, high(rgb[1]), clamp_byte(move_high + high(last[1])));
    }
    if (used & 32) {
        const std::int32_t move = (move_high + high(rgb[1]) - high(last[1])) / 2;
        changed(m.blue_high, high(rgb[2]), clamp_byte(move + high(last[2])));
    }
}

} // namespace laz
