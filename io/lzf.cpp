#include "lzf.hpp"

#include "wording.hpp"

#include <cstring>

std::string lzf_decompress(const unsigned char *in, std::size_t in_size, unsigned char *out,
                           std::size_t out_size) {
    std::size_t i = 0, o = 0;
    while (i < in_size) {
        const unsigned control = in[i++];
        if (control < 32) { // a run of control + 1 literal bytes
            const std::size_t run = control + 1;
            if (run > in_size - i) {
                return "a literal run past the end of the compressed data";
            }
            if (run > out_size - o) {
                return "a literal run past the stated uncompressed size";
            }
            std::memcpy(out + o, in + i, run);
            i += run;
            o += run;
            continue;
        }
        std::size_t length = control >> 5; // a back reference of length + 2 bytes
        if (i >= in_size) {
            return "a back reference cut off by the end of the compressed data";
        }
        if (length == 7) {
            length += in[i++];
            if (i >= in_size) {
                return "a back reference cut off by the end of the compressed data";
            }
        }
        const std::size_t distance = ((control & 0x1Fu) << 8 | in[i++]) + 1;
        length += 2;
        if (distance > o) {
            return "a back reference before the start of the data";
        }
        if (length > out_size - o) {
            return "a back reference past the stated uncompressed size";
        }
        // Byte by byte: a reference may overlap the bytes it produces.
        for (const unsigned char *from = out + o - distance; length > 0; --length) {
            out[o++] = *from++;
        }
    }
    if (o != out_size) {
        return "the data decompresses to " + plural(o, "byte") + ", not the stated " +
               std::to_string(out_size);
    }
    return {};
}
