// LAZ files for tests: the files in tests/data/laz with their LAS twins, and a LAZ file taken
// apart into what comes before the chunks, the chunks and their point counts, to be changed and
// put back together with a chunk table of its own.
#pragma once

#include "io/laz/chunk_driver.hpp"
#include "io/laz/laz_file.hpp"
#include "tests/file_bytes.hpp"
#include "tests/laz_encoder.hpp"
#include "tests/program.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace laz_test {

inline std::filesystem::path data_dir() {
    return std::filesystem::path(VOXEL_TEST_DATA) / "laz";
}

inline std::string data(const std::string &name) {
    return slurp(data_dir() / name);
}

// Every LAZ file there, by name without the extension.
inline std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(data_dir())) {
        if (entry.path().extension() == ".laz") {
            out.push_back(entry.path().stem().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The point records of a LAS file, back to back.
inline std::string las_records(const std::string &las) {
    const auto offset = field<std::uint32_t>(las, 96);
    const auto length = field<std::uint16_t>(las, 105);
    std::uint64_t count = field<std::uint32_t>(las, 107);
    if (las[25] >= 4 && field<std::uint64_t>(las, 247) != 0) {
        count = field<std::uint64_t>(las, 247);
    }
    return las.substr(offset, count * length);
}

inline laz::file_layout layout_of(const std::string &laz, std::string *error = nullptr) {
    byte_source in(reinterpret_cast<const unsigned char *>(laz.data()), laz.size());
    laz::file_layout layout;
    const std::string e = laz::read_file_layout(in, laz.size(), layout);
    if (error != nullptr) {
        *error = e;
    }
    return layout;
}

// A chunked LAZ file in parts.
struct parts {
    std::string head;                  // up to the chunk table's offset, which `join` fills in
    std::vector<std::string> chunks;   // compressed
    std::vector<std::uint32_t> points; // per chunk, for a table of chunks of varying size
    bool variable = false;
};

inline parts split(const std::string &laz) {
    const laz::file_layout layout = layout_of(laz);
    parts p;
    p.head = laz.substr(0, layout.header.point_offset + 8);
    p.variable = layout.vlr.chunks_vary();
    for (const laz::chunk &c : layout.chunks) {
        p.chunks.push_back(laz.substr(c.offset, c.size));
        p.points.push_back(std::uint32_t(c.points));
    }
    return p;
}

// The chunks' sizes, as a chunk table lists them.
inline std::vector<std::uint32_t> chunk_sizes(const parts &p) {
    std::vector<std::uint32_t> sizes;
    for (const std::string &c : p.chunks) {
        sizes.push_back(std::uint32_t(c.size()));
    }
    return sizes;
}

// The chunks as the table lists them, or `sizes` in their place.
inline std::string join(const parts &p, std::vector<std::uint32_t> sizes = {}) {
    if (sizes.empty()) {
        sizes = chunk_sizes(p);
    }
    std::string file = p.head;
    for (const std::string &c : p.chunks) {
        file += c;
    }
    set<std::int64_t>(file, field<std::uint32_t>(file, 96), std::int64_t(file.size()));
    return file + chunk_table(p.variable ? p.points : std::vector<std::uint32_t>{}, sizes);
}

// The head of a LAZ file (as in `parts`) with another item list, point format and record length:
// the laszip record grows or shrinks and the points move with it.
inline std::string with_items(std::string head, const std::vector<laz::item> &items, int format,
                              std::uint16_t record_length) {
    const laz::file_layout layout = layout_of(head);
    const std::size_t data = layout.vlr_offset;
    const std::size_t old_items = field<std::uint16_t>(head, data + 32);
    std::string list;
    for (const laz::item &i : items) {
        std::string entry(6, '\0');
        set(entry, 0, std::uint16_t(i.type));
        set(entry, 2, i.size);
        set(entry, 4, i.version);
        list += entry;
    }
    head = head.substr(0, data + 34) + list + head.substr(data + 34 + 6 * old_items);
    const auto grown = std::int32_t(items.size()) - std::int32_t(old_items);
    set(head, data + 32, std::uint16_t(items.size()));
    set(head, data - 54 + 20,
        std::uint16_t(field<std::uint16_t>(head, data - 54 + 20) + 6 * grown));
    set(head, 96, std::uint32_t(field<std::uint32_t>(head, 96) + 6 * grown));
    head[104] = char(0x80 | format);
    set(head, 105, record_length);
    return head;
}

// The head with one more variable-length record before the others.
inline std::string with_record_first(std::string head, const std::string &user,
                                     std::uint16_t record, const std::string &payload) {
    const std::uint16_t header_size = field<std::uint16_t>(head, 94);
    std::string vlr(54, '\0');
    std::memcpy(vlr.data() + 2, user.data(), std::min<std::size_t>(user.size(), 16));
    set(vlr, 18, record);
    set(vlr, 20, std::uint16_t(payload.size()));
    head.insert(header_size, vlr + payload);
    set(head, 96, std::uint32_t(field<std::uint32_t>(head, 96) + vlr.size() + payload.size()));
    set(head, 100, field<std::uint32_t>(head, 100) + 1);
    return head;
}

inline const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Decodes chunks [first, last) of a file in memory.
inline std::string decode(const std::string &laz, std::size_t first, std::size_t last,
                          bool every_field = true, unsigned threads = 2) {
    byte_source in(bytes_of(laz), laz.size());
    const laz::file_layout layout = layout_of(laz);
    std::string records;
    const std::string error = laz::decode_in_order(
        in, layout, first, last, every_field, threads, [&](const unsigned char *at, std::size_t n) {
            records.append(reinterpret_cast<const char *>(at), n * layout.header.record_length);
        });
    return error.empty() ? records : "error: " + error;
}

inline std::string decode_all(const std::string &laz, bool every_field = true,
                              unsigned threads = 2) {
    return decode(laz, 0, std::size_t(-1), every_field, threads);
}

} // namespace laz_test
