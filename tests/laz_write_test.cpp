// The LAZ encoder against the files LASzip and laz-perf wrote: the same records in the same chunks
// give the same compressed bytes, chunk by chunk, and the same chunk table, pointwise and layered.
#include "io/laz/chunk_decoder.hpp"
#include "io/laz/chunk_encoder.hpp"
#include "tests/laz_files.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace laz_test;

// Covers every test file except those with wave packets: rebuild the item list from the format and
// extra bytes, check it against the file's own list, encode each chunk's records from the LAS
// twin, and compare each chunk's bytes, then the chunk table built from those sizes.
TEST(LazEncoder, ChunksAreByteForByteThoseOfLaszipAndLazPerf) {
    int files = 0;
    for (const std::string &name : names()) {
        const std::string laz = data(name + ".laz");
        const laz::file_layout layout = layout_of(laz);
        const int format = layout.header.format;
        if (format == 4 || format == 5 || format > 8) {
            continue; // wave packets are not written
        }
        SCOPED_TRACE(name);
        ++files;
        const std::uint32_t length = layout.header.record_length;
        // The standard record length of the format without extra bytes. Format 3 gives 20 + 8 + 6
        // = 34 and format 8 gives 30 + 6 + 2 = 38, so a format 3 file with records of 38 bytes has
        // 4 extra bytes.
        const std::uint32_t standard = format < 6
                                           ? 20 + (format & 1 ? 8 : 0) + (format >= 2 ? 6 : 0)
                                           : 30 + (format >= 7 ? 6 : 0) + (format == 8 ? 2 : 0);
        const std::vector<laz::item> items =
            laz::items_for(format, std::uint16_t(length - standard));
        // The type, size and version of each item must match the file's, so the encoder below
        // writes the item list the file declares.
        ASSERT_EQ(items.size(), layout.vlr.items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].type, layout.vlr.items[i].type);
            EXPECT_EQ(items[i].size, layout.vlr.items[i].size);
            EXPECT_EQ(items[i].version, layout.vlr.items[i].version);
        }
        const std::string records = las_records(data(name + ".las"));
        const parts p = split(laz);
        // One encoder serves every chunk in turn, so a match on each chunk also checks that
        // encoding one chunk leaves nothing behind that changes the next.
        laz::chunk_encoder encoder(items);
        std::vector<std::uint32_t> sizes;
        for (std::size_t c = 0; c < layout.chunks.size(); ++c) {
            const laz::chunk &chunk = layout.chunks[c];
            std::vector<unsigned char> out;
            // A chunk's records start at its first point times the record length: with records of
            // 20 bytes, a chunk whose first point is 500 starts at byte 10,000.
            encoder.encode(reinterpret_cast<const unsigned char *>(records.data()) +
                               chunk.first_point * length,
                           chunk.points, out);
            EXPECT_TRUE(std::string(out.begin(), out.end()) == p.chunks[c]) << "chunk " << c;
            sizes.push_back(std::uint32_t(out.size()));
        }
        // The table is built from each chunk's point count and encoded size. It ends the file, so
        // it is compared with that many bytes from the file's end.
        const std::vector<unsigned char> table = laz::chunk_table(p.points, sizes, p.variable);
        EXPECT_TRUE(laz.substr(laz.size() - table.size()) ==
                    std::string(table.begin(), table.end()));
    }
    // Keeps the skip above from letting the test pass with almost nothing checked: at least 14
    // files must have been encoded.
    EXPECT_GE(files, 14);
}

// Records no scanner makes, every field at its extremes and jumping about: coordinates 2^31
// apart, times in many sequences, steps that overflow, colours and returns at random. Whatever
// the encoder writes, the decoder reads back exactly.
TEST(LazEncoder, WildRecordsComeBackExactlyInEveryFormatWritten) {
    // A fixed seed gives the same records on every run, so a failure can be reproduced.
    std::mt19937_64 random(11);
    const auto any = [&](std::uint64_t below) { return random() % below; };
    for (const int format : {0, 1, 2, 3, 6, 7, 8}) {
        for (const std::uint16_t extra : {std::uint16_t(0), std::uint16_t(5)}) {
            SCOPED_TRACE(std::to_string(format) + " + " + std::to_string(extra));
            const std::vector<laz::item> items = laz::items_for(format, extra);
            std::uint32_t length = 0;
            for (const laz::item &i : items) {
                length += i.size;
            }
            const std::size_t count = 3000;
            std::string records(count * length, '\0');
            // Three separate time sequences. Each point advances one of them, picked at random, so
            // consecutive times jump between sequences.
            std::uint64_t times[3] = {0x41D0000000000000ull, 0x4000000000000000ull, 0};
            for (std::size_t n = 0; n < count; ++n) {
                char *r = records.data() + n * length;
                // Three points in four are calm.
                const bool calm = any(4) != 0; // runs of ordinary points between the wild ones
                for (int c = 0; c < 3; ++c) {
                    // Calm coordinates grow by about 37 a point. Wild ones take any 32-bit value,
                    // so the steps between them overflow.
                    const auto v = calm ? std::int32_t(n * 37 + any(50)) : std::int32_t(random());
                    std::memcpy(r + 4 * c, &v, 4);
                }
                // Formats 6 to 8: 30 bytes with the time at 22 and the scanner channel in the
                // flags, so that channels switch; colour (and near infrared) after them.
                const bool layered = format >= 6;
                const std::uint32_t time_at = layered ? 22 : 20;
                for (std::uint32_t b = 12; b < time_at; ++b) {
                    // The bytes from 12 up to the time: calm points mostly repeat the value 1, and
                    // wild ones are random.
                    r[b] = char(calm && any(3) != 0 ? 1 : any(256));
                }
                std::uint32_t at = time_at;
                if (layered || format == 1 || format == 3) {
                    std::uint64_t &t = times[any(3)];
                    // One step in five jumps to any 64-bit pattern. The others add either less
                    // than 1000 or up to 2^40.
                    t = any(5) == 0 ? random() : t + (any(2) ? any(1000) : any(1ull << 40));
                    std::memcpy(r + at, &t, 8);
                    at += 8;
                }
                // Colour bytes: 8 for format 8 (colour and near infrared), 6 for formats 2, 3 and
                // 7, and none otherwise.
                const std::uint32_t colour = format == 8                                 ? 8
                                             : format == 7 || format == 2 || format == 3 ? 6
                                                                                         : 0;
                for (std::uint32_t c = 0; c < colour; ++c) {
                    r[at + c] = char(calm ? 7 : any(256));
                }
                at += colour;
                // Whatever remains of the record, the extra bytes, is random.
                for (std::uint32_t b = at; b < length; ++b) {
                    r[b] = char(any(256));
                }
            }
            laz::chunk_encoder encoder(items);
            laz::laszip_vlr vlr;
            vlr.items = items;
            // Formats 6 and up are layered; the others are pointwise.
            vlr.compressor =
                format >= 6 ? laz::compressor::layered_chunked : laz::compressor::pointwise_chunked;
            laz::chunk_decoder decoder(vlr, length, true);
            // Chunks of 1, 2 and all 3000 points, each taken from the start of the records.
            for (const std::size_t chunk : {std::size_t(1), std::size_t(2), count}) {
                std::vector<unsigned char> bytes;
                encoder.encode(reinterpret_cast<const unsigned char *>(records.data()), chunk,
                               bytes);
                // The decoder is started on the encoded bytes and the chunk's point count, and it
                // must accept them before decoding.
                ASSERT_EQ(decoder.start(bytes.data(), bytes.size(), chunk), "");
                std::string back(chunk * length, '\0');
                decoder.decode(chunk, reinterpret_cast<unsigned char *>(back.data()));
                // Besides the bytes, the decoder's failure flag and its report at the end must
                // both be clear.
                EXPECT_FALSE(decoder.failed()) << chunk;
                EXPECT_EQ(decoder.end_problem(), "") << chunk;
                EXPECT_TRUE(back == records.substr(0, chunk * length)) << chunk << " points";
            }
        }
    }
}

} // namespace
