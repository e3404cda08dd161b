// The encoding side of the range coder under every LAZ stream, the mirror of
// `arithmetic_decoder`: the same models, updated alike, so that the decoder sees exactly the
// symbols coded here. The base grows as symbols narrow the interval; a carry out of it runs back
// through the bytes already written.
#pragma once

#include "io/laz/arithmetic_decoder.hpp"

#include <cstdint>
#include <vector>

namespace laz {

class arithmetic_encoder {
  public:
    static constexpr std::uint32_t min_length = arithmetic_decoder::min_length;

    // Appends the stream to `out`, which keeps what it held.
    explicit arithmetic_encoder(std::vector<unsigned char> &out) : out_(out), start_(out.size()) {}

    void encode_bit(bit_model &m, std::uint32_t bit) {
        const std::uint32_t x = m.bit_0_prob * (length_ >> 13);
        if (bit == 0) {
            length_ = x;
            ++m.bit_0_count;
        } else {
            add(x);
            length_ -= x;
        }
        normalise();
        if (--m.until_update == 0) {
            m.update();
        }
    }

    void encode_symbol(symbol_model &m, std::uint32_t symbol) {
        if (symbol == m.last_symbol) {
            const std::uint32_t x = m.distribution[symbol] * (length_ >> 15);
            add(x);
            length_ -= x;
        } else {
            length_ >>= 15;
            const std::uint32_t x = m.distribution[symbol] * length_;
            add(x);
            length_ = m.distribution[symbol + 1] * length_ - x;
        }
        normalise();
        ++m.counts[symbol];
        if (--m.until_update == 0) {
            m.update();
        }
    }

    // `bits` raw bits of `value`, 1 to 32: more than 19 go as 16 low bits, then the rest.
    void write_bits(unsigned bits, std::uint32_t value) {
        if (bits > 19) {
            write_raw(16, value & 0xFFFF);
            value >>= 16;
            bits -= 16;
        }
        write_raw(bits, value);
    }

    void write_int(std::uint32_t value) {
        write_raw(16, value & 0xFFFF);
        write_raw(16, value >> 16);
    }

    // The last bytes: enough for the decoder to tell the final interval (one more byte or two),
    // then the zeros the decoder reads after them, so that it ends where the stream does.
    void done() {
        const bool one_more = length_ > 2 * min_length;
        if (one_more) {
            add(min_length);
            length_ = min_length >> 1;
        } else {
            add(min_length >> 1);
            length_ = min_length >> 9;
        }
        normalise();
        out_.insert(out_.end(), one_more ? 3 : 2, 0);
    }

  private:
    void write_raw(unsigned bits, std::uint32_t value) {
        length_ >>= bits;
        add(value * length_);
        normalise();
    }

    void add(std::uint32_t x) {
        const std::uint32_t before = base_;
        base_ += x;
        if (base_ < before) {
            std::size_t i = out_.size();
            while (i > start_ && out_[i - 1] == 0xFF) {
                out_[--i] = 0;
            }
            if (i > start_) {
                ++out_[i - 1];
            }
        }
    }

    void normalise() {
        while (length_ < min_length) {
            out_.push_back(static_cast<unsigned char>(base_ >> 24));
            base_ <<= 8;
            length_ <<= 8;
        }
    }

    std::vector<unsigned char> &out_;
    std::size_t start_; // the stream's first byte in `out_`
    std::uint32_t base_ = 0, length_ = arithmetic_decoder::max_length;
};

} // namespace laz
