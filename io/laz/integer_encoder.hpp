// Integers coded as a correction to a prediction, the mirror of `integer_decoder`: the number k
// of bits the correction needs (a symbol, in the context the caller picks), then the correction,
// its high bits through a model for that k and its low bits raw.
#pragma once

#include "io/laz/arithmetic_encoder.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace laz {

class integer_encoder {
  public:
    // Values of `bits` bits (1 to 32), corrections coded in `contexts` contexts.
    integer_encoder(unsigned bits, unsigned contexts) : bits_(bits) {
        for (unsigned c = 0; c < contexts; ++c) {
            k_models_.emplace_back(bits + 1);
        }
        for (unsigned k = 1; k <= bits; ++k) {
            high_bits_.emplace_back(1u << (k <= modelled_bits ? k : modelled_bits));
        }
    }

    // Back to the state at the start of a chunk.
    void reset() {
        k_ = 0;
        for (symbol_model &m : k_models_) {
            m.reset();
        }
        for (symbol_model &m : high_bits_) {
            m.reset();
        }
        zero_or_one_.reset();
    }

    void encode(arithmetic_encoder &e, std::int32_t prediction, std::int32_t value,
                unsigned context) {
        std::uint32_t c = std::uint32_t(value) - std::uint32_t(prediction);
        if (bits_ < 32) {
            // Into [-2^(bits-1), 2^(bits-1)): the decoder wraps the value back into its range.
            const std::uint32_t range = 1u << bits_;
            const auto signed_c = std::int32_t(c);
            if (signed_c < -std::int32_t(range / 2)) {
                c += range;
            } else if (signed_c > std::int32_t(range / 2) - 1) {
                c -= range;
            }
        }
        const auto signed_c = std::int32_t(c);
        // The smallest k with c in [-(2^k - 1), 2^k].
        std::uint32_t magnitude = signed_c <= 0 ? 0u - c : c - 1;
        unsigned k = 0;
        while (magnitude != 0) {
            magnitude >>= 1;
            ++k;
        }
        k_ = k;
        e.encode_symbol(k_models_[context], k);
        if (k == 0) {
            e.encode_bit(zero_or_one_, c);
            return;
        }
        if (k == 32) {
            return; // only -2^31 takes 32 bits: the k says it all
        }
        const std::uint32_t folded =
            signed_c < 0 ? c + std::uint32_t((std::uint64_t(1) << k) - 1) : c - 1;
        if (k <= modelled_bits) {
            e.encode_symbol(high_bits_[k - 1], folded);
        } else {
            const unsigned low = k - modelled_bits;
            e.encode_symbol(high_bits_[k - 1], folded >> low);
            e.write_bits(low, folded & ((1u << low) - 1));
        }
    }

    // The bit count of the last correction, which picks contexts.
    unsigned k() const { return k_; }

  private:
    static constexpr unsigned modelled_bits = 8;

    unsigned bits_;
    unsigned k_ = 0;
    std::vector<symbol_model> k_models_;
    bit_model zero_or_one_;
    std::vector<symbol_model> high_bits_;
};

} // namespace laz
