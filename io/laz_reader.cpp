// LAZ: LAS whose points LASzip compressed, point formats 0 to 10. The header and variable-length
// records are those of LAS; the points are chunks decoded back into LAS records on every core,
// then turned into points exactly as plain LAS records are.
#include "formats.hpp"
#include "las_records.hpp"
#include "laz/chunk_driver.hpp"
#include "laz/laz_file.hpp"

#include <cstdlib>
#include <memory>

namespace {

// VOXEL_LAZ_THREADS, when set to a whole number from 1 on, or one thread per core.
unsigned decode_threads() {
    if (const char *text = std::getenv("VOXEL_LAZ_THREADS")) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1 && n <= 1024) {
            return unsigned(n);
        }
    }
    return laz::hardware_threads();
}

} // namespace

bool looks_like_laz(std::string_view head) {
    return head.starts_with("LASF") && head.size() > 104 && (head[104] & 0xC0) != 0;
}

read_result read_laz(byte_source &in, std::uint64_t size, point_sink &sink) {
    read_result result;
    laz::file_layout layout;
    if (result.error = laz::read_file_layout(in, size, layout); !result.error.empty()) {
        return result;
    }
    const las_header &h = layout.header;
    if (result.error = sink.begin(h.count, las_attributes(h)); !result.error.empty()) {
        return result;
    }
    auto batch = std::make_unique<point_batch>();
    // Only the fields the program draws are decoded where the points are layered.
    result.error = laz::decode_in_order(in, layout, false, decode_threads(),
                                        [&](const unsigned char *records, std::size_t n) {
                                            decode_las_records(records, n, h, *batch);
                                            sink.add(*batch);
                                        });
    return result;
}
