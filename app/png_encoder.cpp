#include "app/png_encoder.hpp"

#include <libdeflate.h>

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

} // namespace

png_rows png_rows_of(const void *pixels, int width, int height, std::size_t pitch,
                     std::vector<unsigned char> reused) {
    png_rows rows{width, height, std::move(reused)};
    const std::size_t stride = 1 + 3 * std::size_t(width);
    // A byte more than the rows: each pixel is stored as four bytes, R G B and one the next pixel
    // (or the next row's filter byte, written after it) overwrites.
    rows.bytes.resize(stride * std::size_t(height) + 1);
    for (int y = 0; y < height; ++y) {
        unsigned char *out = rows.bytes.data() + stride * std::size_t(y);
        const auto *in = reinterpret_cast<const std::uint32_t *>(
            static_cast<const unsigned char *>(pixels) + pitch * std::size_t(y));
        *out++ = 0;
        for (int x = 0; x < width; ++x, out += 3) {
            const std::uint32_t w = in[x];
            const unsigned char bytes[4] = {static_cast<unsigned char>(w >> 16),
                                            static_cast<unsigned char>(w >> 8),
                                            static_cast<unsigned char>(w), 0};
            std::memcpy(out, bytes, 4);
        }
    }
    rows.bytes.pop_back();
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
        // Width, height, 8 bits a channel, RGB, deflate, adaptive filtering, no interlace.
        std::vector<unsigned char> header;
        put_u32(header, std::uint32_t(width));
        put_u32(header, std::uint32_t(height));
        header.insert(header.end(), {8, 2, 0, 0, 0});
        put_chunk(png, "IHDR", header.data(), header.size());
        put_chunk(png, "IDAT", idat.data(), compressed);
        put_chunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc &) {
        return {};
    }
}
