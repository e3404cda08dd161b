#include "app/png_encoder.hpp"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Level 2 of libdeflate: on frames of points on black, faster than level 1 and as small as 4.
constexpr int compression_level = 2;

struct compressor_free {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// One a thread: frames are encoded on every core at once.
libdeflate_compressor *thread_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, compressor_free> compressor(
        libdeflate_alloc_compressor(compression_level));
    return compressor.get();
}

void put_u32(std::vector<unsigned char> &out, std::uint32_t v) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

// A chunk: its length, type and data, and the CRC of type and data.
void put_chunk(std::vector<unsigned char> &out, const char type[4], const unsigned char *data,
               std::size_t size) {
    put_u32(out, std::uint32_t(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, libdeflate_crc32(0, out.data() + type_at, size + 4));
}

// Four pixels' words (0x00RRGGBB) as their twelve bytes R G B, in two stores.
inline void put_rgb4(const std::uint32_t *in, unsigned char *out) {
    std::uint64_t p[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = (in[i] >> 16 & 0xFF) | (in[i] & 0xFF00) | (std::uint64_t(in[i] & 0xFF) << 16);
    }
    const std::uint64_t first = p[0] | p[1] << 24 | p[2] << 48;
    const auto last = std::uint32_t(p[2] >> 16 | p[3] << 8);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 8, &last, sizeof last);
}

// The frame's rows as RGB.
void put_rgb_rows(png_rows &rows, const void *pixels, std::size_t pitch) {
    const std::size_t stride = 1 + 3 * std::size_t(rows.width);
    // A byte more than the rows: a pixel alone is stored as four bytes, R G B and one the next
    // pixel (or the next row's filter byte, written after it) overwrites.
    rows.bytes.resize(stride * std::size_t(rows.height) + 1);
    for (int y = 0; y < rows.height; ++y) {
        unsigned char *out = rows.bytes.data() + stride * std::size_t(y);
        const auto *in = reinterpret_cast<const std::uint32_t *>(
            static_cast<const unsigned char *>(pixels) + pitch * std::size_t(y));
        *out++ = 0;
        int x = 0;
        for (; x + 4 <= rows.width; x += 4, out += 12) {
            put_rgb4(in + x, out);
        }
        for (; x < rows.width; ++x, out += 3) {
            const std::uint32_t w = in[x];
            const unsigned char bytes[4] = {static_cast<unsigned char>(w >> 16),
                                            static_cast<unsigned char>(w >> 8),
                                            static_cast<unsigned char>(w), 0};
            std::memcpy(out, bytes, 4);
        }
    }
    rows.bytes.pop_back();
}

// The frame's rows as indices into a palette of its colours, in the order met; false, and the
// palette left empty, once a 257th colour turns up.
bool put_indexed_rows(png_rows &rows, const void *pixels, std::size_t pitch) {
    // Colours by a hash of 1,024 slots, at most a quarter full, each its colour + 1 (0 is free).
    std::array<std::uint32_t, 1024> keys{};
    std::array<unsigned char, 1024> indices{};
    const std::size_t stride = 1 + std::size_t(rows.width);
    rows.bytes.resize(stride * std::size_t(rows.height));
    std::uint32_t last = ~0u; // runs of one colour, black above all, skip the hash
    unsigned char last_index = 0;
    for (int y = 0; y < rows.height; ++y) {
        unsigned char *out = rows.bytes.data() + stride * std::size_t(y);
        const auto *in = reinterpret_cast<const std::uint32_t *>(
            static_cast<const unsigned char *>(pixels) + pitch * std::size_t(y));
        *out++ = 0;
        for (int x = 0; x < rows.width; ++x) {
            const std::uint32_t colour = in[x] & 0xFFFFFFu;
            if (colour != last) {
                std::size_t slot = (colour * 0x9E3779B1u) >> 22;
                while (keys[slot] != 0 && keys[slot] != colour + 1) {
                    slot = (slot + 1) % keys.size();
                }
                if (keys[slot] == 0) {
                    if (rows.palette.size() == 256) {
                        rows.palette.clear();
                        return false;
                    }
                    keys[slot] = colour + 1;
                    indices[slot] = static_cast<unsigned char>(rows.palette.size());
                    rows.palette.push_back(colour);
                }
                last = colour;
                last_index = indices[slot];
            }
            out[x] = last_index;
        }
    }
    return true;
}

} // namespace

png_rows png_rows_of(const void *pixels, int width, int height, std::size_t pitch,
                     std::vector<unsigned char> reused) {
    static_assert(std::endian::native == std::endian::little, "bytes stored as they lie");
    png_rows rows{width, height, std::move(reused), {}};
    if (!put_indexed_rows(rows, pixels, pitch)) {
        put_rgb_rows(rows, pixels, pitch);
    }
    return rows;
}

std::vector<unsigned char> encode_png(const png_rows &rows) {
    const int width = rows.width, height = rows.height;
    try {
        libdeflate_compressor *compressor = thread_compressor();
        if (compressor == nullptr) {
            return {};
        }
        thread_local std::vector<unsigned char> idat;
        idat.resize(libdeflate_zlib_compress_bound(compressor, rows.bytes.size()));
        const std::size_t compressed = libdeflate_zlib_compress(
            compressor, rows.bytes.data(), rows.bytes.size(), idat.data(), idat.size());
        std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        png.reserve(png.size() + compressed + 64);
        // Width, height, 8 bits a channel or index, RGB or indexed, deflate, adaptive
        // filtering, no interlace.
        std::vector<unsigned char> header;
        put_u32(header, std::uint32_t(width));
        put_u32(header, std::uint32_t(height));
        const unsigned char colour_type = rows.palette.empty() ? 2 : 3;
        header.insert(header.end(), {8, colour_type, 0, 0, 0});
        put_chunk(png, "IHDR", header.data(), header.size());
        if (!rows.palette.empty()) {
            std::vector<unsigned char> colours;
            for (const std::uint32_t c : rows.palette) {
                colours.insert(colours.end(),
                               {static_cast<unsigned char>(c >> 16),
                                static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
            }
            put_chunk(png, "PLTE", colours.data(), colours.size());
        }
        put_chunk(png, "IDAT", idat.data(), compressed);
        put_chunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc &) {
        return {};
    }
}
