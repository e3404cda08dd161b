#include "integer_decoder.hpp"

namespace laz {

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

} // namespace laz
