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
        value_ = 0;
        for (int i = 0; i < 4; ++i) {
            value_ = value_ << 8 | next_byte();
        }
    }

    std::uint32_t decode_bit(bit_model &m) {
        const std::uint32_t x = m.bit_0_prob * (length_ >> 13);
        const std::uint32_t bit = value_ >= x;
        if (bit == 0) {
            length_ = x;
            ++m.bit_0_count;
        } else {
            value_ -= x;
            length_ -= x;
        }
        if (length_ < min_length) {
            renormalise();
        }
        if (--m.until_update == 0) {
            m.update();
        }
        return bit;
    }

    std::uint32_t decode_symbol(symbol_model &m) {
        std::uint32_t symbol, x, y = length_;
        if (m.table != nullptr) {
            length_ >>= 15;
            const std::uint32_t dv = value_ / length_;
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
                const bool above = m.distribution[k] > dv;
                n = above ? k : n;
                symbol = above ? symbol : k;
            }
            x = m.distribution[symbol] * length_;
            if (symbol != m.last_symbol) {
                y = m.distribution[symbol + 1] * length_;
            }
        } else {
            x = symbol = 0;
            length_ >>= 15;
            std::uint32_t n = m.symbols, k = n >> 1;
            do {
                const std::uint32_t z = length_ * m.distribution[k];
                const bool above = z > value_;
                n = above ? k : n;
                y = above ? z : y;
                symbol = above ? symbol : k;
                x = above ? x : z;
            } while ((k = (symbol + n) >> 1) != symbol);
        }
        value_ -= x;
        length_ = y - x;
        if (length_ < min_length) {
            renormalise();
        }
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
        length_ >>= bits;
        const std::uint32_t v = value_ / length_;
        value_ -= length_ * v;
        if (length_ < min_length) {
            renormalise();
        }
        return v;
    }

    std::uint32_t read_short() {
        length_ >>= 16;
        const std::uint32_t v = value_ / length_;
        value_ -= length_ * v;
        if (length_ < min_length) {
            renormalise();
        }
        return v & 0xFFFF; // a corrupt stream can give a little more than 16 bits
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

    // Shifts in bytes until the interval is wide enough again.
    void renormalise() {
        if (length_ == 0) [[unlikely]] {
            empty_interval();
            return;
        }
        do {
            value_ = value_ << 8 | next_byte();
        } while ((length_ <<= 8) < min_length);
    }
    void empty_interval();

    const unsigned char *next_ = nullptr, *end_ = nullptr;
    std::uint32_t value_ = 0, length_ = max_length;
    bool overrun_ = false;
};

} // namespace laz
