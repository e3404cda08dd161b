// The entropy decoder under every LAZ stream: a 32-bit range decoder with adaptive models (Amir
// Said's FastAC scheme, which LASzip adopted). Two kinds of model: one for a single bit, one for
// an alphabet of 2 to 2048 symbols, both updated periodically from their own counts, so the
// decoder must see exactly the symbols the encoder coded, in the same order.
//
// The decoder reads from a byte range it never leaves: past the end it reads zeros and marks the
// stream as overrun, which its callers check once per batch of points.
#pragma once

#include <cstdint>
#include <memory>

namespace laz {

// A probability for a single bit, updated every few bits.
struct bit_model {
    std::uint32_t bit_0_count, bit_count, bit_0_prob, until_update, update_cycle;

    bit_model() { reset(); }
    void reset();
    void update();
};

// Cumulative counts for an alphabet, with a table that narrows the search for long alphabets.
class symbol_model {
  public:
    explicit symbol_model(std::uint32_t symbols);
    void reset();
    void update();

    std::uint32_t symbols, last_symbol;
    std::uint32_t table_size = 0, table_shift = 0; // no table below 17 symbols
    std::uint32_t total_count = 0, update_cycle = 0, until_update = 0;
    std::uint32_t *distribution, *counts, *table;

  private:
    std::unique_ptr<std::uint32_t[]> storage_;
};

class arithmetic_decoder {
  public:
    static constexpr std::uint32_t min_length = 1u << 24;
    static constexpr std::uint32_t max_length = 0xFFFFFFFFu;

    // Starts decoding [begin, end): the first four bytes set the value.
    void start(const unsigned char *begin, const unsigned char *end) {
        next_ = begin;
        end_ = end;
        overrun_ = false;
        length_ = max_length;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | next_byte();
        }
        value_ = value;
    }

    std::uint32_t decode_bit(bit_model &m) {
        std::uint32_t value = std::uint32_t(value_), length = std::uint32_t(length_);
        const std::uint32_t x = m.bit_0_prob * (length >> 13);
        const std::uint32_t bit = value >= x;
        if (bit == 0) {
            length = x;
            ++m.bit_0_count;
        } else {
            value -= x;
            length -= x;
        }
        settle(value, length);
        if (--m.until_update == 0) {
            m.update();
        }
        return bit;
    }

    std::uint32_t decode_symbol(symbol_model &m) {
        std::uint32_t value = std::uint32_t(value_), length = std::uint32_t(length_);
        std::uint32_t symbol, x, y = length;
        length >>= 15;
        if (m.table != nullptr) {
            const std::uint32_t dv = value / length;
            std::uint32_t t = dv >> m.table_shift;
            if (t > m.table_size) {
                t = m.table_size; // only a corrupt stream gets here: its value passed its length
            }
            symbol = m.table[t];
            std::uint32_t n = m.table[t + 1] + 1;
            // Bisection without branches on the data: their outcomes are what is being decoded,
            // so a branch would be mispredicted half the time.
            while (n > symbol + 1) {
                const std::uint32_t k = (symbol + n) >> 1;
                const std::uint32_t above = 0u - std::uint32_t(m.distribution[k] > dv);
                n = (k & above) | (n & ~above);
                symbol = (symbol & above) | (k & ~above);
            }
            x = m.distribution[symbol] * length;
            if (symbol != m.last_symbol) {
                y = m.distribution[symbol + 1] * length;
            }
        } else {
            x = symbol = 0;
            std::uint32_t n = m.symbols, k = n >> 1;
            do {
                const std::uint32_t z = length * m.distribution[k];
                const std::uint32_t above = 0u - std::uint32_t(z > value);
                n = (k & above) | (n & ~above);
                y = (z & above) | (y & ~above);
                symbol = (symbol & above) | (k & ~above);
                x = (x & above) | (z & ~above);
            } while ((k = (symbol + n) >> 1) != symbol);
        }
        settle(value - x, y - x);
        ++m.counts[symbol];
        if (--m.until_update == 0) {
            m.update();
        }
        return symbol;
    }

    // `bits` raw bits, 1 to 32.
    std::uint32_t read_bits(unsigned bits) {
        if (bits > 19) {
            const std::uint32_t low = read_short();
            return read_bits(bits - 16) << 16 | low;
        }
        const std::uint32_t length = std::uint32_t(length_) >> bits;
        const std::uint32_t value = std::uint32_t(value_);
        const std::uint32_t v = value / length;
        settle(value - length * v, length);
        return v;
    }

    std::uint32_t read_short() {
        return read_bits(16) & 0xFFFF; // a corrupt stream can give a little more than 16 bits
    }

    std::uint32_t read_int() {
        const std::uint32_t low = read_short();
        return read_short() << 16 | low;
    }

    std::uint64_t read_int64() {
        const std::uint64_t low = read_int();
        return std::uint64_t(read_int()) << 32 | low;
    }

    // Whether decoding needed bytes past the end of the range, or hit an interval no encoder
    // makes: the stream is truncated or corrupt and what was decoded is not to be trusted.
    bool overrun() const { return overrun_; }
    // Whether every byte of the range was taken: an encoder's stream ends where its decoder
    // stops reading.
    bool at_end() const { return next_ == end_; }

  private:
    std::uint32_t next_byte() {
        if (next_ < end_) {
            return *next_++;
        }
        overrun_ = true;
        return 0;
    }

    // Keeps the new interval, shifting in bytes until it is wide enough again.
    void settle(std::uint32_t value, std::uint32_t length) {
        if (length < min_length) {
            if (length == 0) {
                empty_interval(value);
                return;
            }
            do {
                value = value << 8 | next_byte();
            } while ((length <<= 8) < min_length);
        }
        value_ = value;
        length_ = length;
    }
    void empty_interval(std::uint32_t value);

    const unsigned char *next_ = nullptr, *end_ = nullptr;
    // 32-bit quantities kept in 64-bit words: stores to the models' 32-bit counts, which
    // happen between symbols, then cannot alias them, and the compiler keeps them in registers.
    std::uint64_t value_ = 0, length_ = max_length;
    bool overrun_ = false;
};

} // namespace laz
