#include "integer_decoder.hpp"

namespace laz {

namespace {

// Corrections with more bits than this code their top bits through a model and the rest raw.
constexpr unsigned modelled_bits = 8;

} // namespace

integer_decoder::integer_decoder(unsigned bits, unsigned contexts)
    : bits_(bits), range_(bits < 32 ? 1u << bits : 0) {
    k_models_.reserve(contexts);
    for (unsigned c = 0; c < contexts; ++c) {
        k_models_.emplace_back(bits_ + 1);
    }
    high_bits_.reserve(bits_);
    for (unsigned k = 1; k <= bits_; ++k) {
        high_bits_.emplace_back(1u << (k <= modelled_bits ? k : modelled_bits));
    }
}

void integer_decoder::reset() {
    k_ = 0;
    for (symbol_model &m : k_models_) {
        m.reset();
    }
    zero_or_one_.reset();
    for (symbol_model &m : high_bits_) {
        m.reset();
    }
}

std::uint32_t integer_decoder::corrector(arithmetic_decoder &d, symbol_model &k_model) {
    k_ = d.decode_symbol(k_model);
    if (k_ == 0) {
        return d.decode_bit(zero_or_one_); // 0 or 1
    }
    std::uint32_t c = d.decode_symbol(high_bits_[k_ - 1]);
    if (k_ > modelled_bits) {
        const unsigned low = k_ - modelled_bits;
        c = c << low | d.read_bits(low);
    }
    // c is in [0, 2^k): its upper half stands for 2^(k-1) + 1 ... 2^k, its lower half for
    // -(2^k - 1) ... -2^(k-1). In 32-bit unsigned arithmetic, which wraps as the coder does.
    const std::uint64_t half = std::uint64_t(1) << (k_ - 1);
    if (c >= half) {
        return c + 1;
    }
    return c - std::uint32_t((half << 1) - 1);
}

} // namespace laz
