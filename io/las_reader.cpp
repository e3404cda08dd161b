// LAS 1.0 to 1.4, uncompressed, point formats 0 to 10: the airborne and terrestrial LiDAR
// exchange format. A public header (its size set by the version), then variable-length records
// and whatever else a writer put there, then fixed-size point records from the header's offset
// on. Positions are integers scaled and offset in double precision; the header's record length
// counts any extra bytes a writer added after a format's own fields.
#include "attributes.hpp"
#include "formats.hpp"
#include "las_layout.hpp"
#include "wording.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::string at_byte(std::uint64_t byte) {
    return "byte " + std::to_string(byte) + ": ";
}

template <class T> T little(const unsigned char *p) {
    T v;
    std::memcpy(&v, p, sizeof v); // LAS is little-endian, as is every machine this builds for
    return v;
}

struct las_header {
    int major = 0, minor = 0;
    std::uint32_t header_size = 0, point_offset = 0;
    int format = 0;
    std::uint32_t record_length = 0;
    std::uint64_t count = 0;
    double scale[3] = {}, offset[3] = {};
};

// The public header as far as the version has it; an empty string or the problem.
std::string read_header(byte_source &in, std::uint64_t size, las_header &h) {
    unsigned char b[375] = {};
    const std::size_t got = in.read(b, sizeof b);
    if (got < 227) {
        return at_byte(got) + "the file ends inside the LAS header";
    }
    h.major = b[24];
    h.minor = b[25];
    if (h.major != 1 || h.minor > 4) {
        return at_byte(24) + "LAS version " + std::to_string(h.major) + "." +
               std::to_string(h.minor) + " is not read (1.0 to 1.4 are)";
    }
    h.header_size = little<std::uint16_t>(b + 94);
    const std::uint32_t least = las_header_size(h.minor);
    if (h.header_size < least) {
        return at_byte(94) + "a LAS " + std::to_string(h.major) + "." + std::to_string(h.minor) +
               " header is at least " + std::to_string(least) + " bytes, not " +
               std::to_string(h.header_size);
    }
    h.point_offset = little<std::uint32_t>(b + 96);
    const int format_byte = b[104];
    if ((format_byte & 0xC0) != 0) {
        return at_byte(104) +
               "compressed LAS (LAZ) is not read: decompress it to LAS first, for example with "
               "laszip or pdal translate";
    }
    h.format = format_byte;
    if (h.format > las_last_point_format) {
        return at_byte(104) + "point format " + std::to_string(h.format) +
               " is not a LAS point format (0 to " + std::to_string(las_last_point_format) +
               " are)";
    }
    h.record_length = little<std::uint16_t>(b + 105);
    const int least_record = las_point_formats[h.format].size;
    if (h.record_length < std::uint32_t(least_record)) {
        return at_byte(105) + "point format " + std::to_string(h.format) + " needs " +
               std::to_string(least_record) + " bytes a record, the header says " +
               std::to_string(h.record_length);
    }
    if (h.record_length > size) {
        return at_byte(105) + "a record of " + std::to_string(h.record_length) +
               " bytes is larger than the whole file (" + std::to_string(size) + " bytes)";
    }
    h.count = little<std::uint32_t>(b + 107);
    const std::uint64_t wide_count = little<std::uint64_t>(b + 247);
    if (h.minor >= 4 && wide_count != 0) {
        h.count = wide_count; // 1.4 writers may leave the legacy count at 0
    }
    for (int k = 0; k < 3; ++k) {
        h.scale[k] = little<double>(b + 131 + 8 * k);
        h.offset[k] = little<double>(b + 155 + 8 * k);
        if (!std::isfinite(h.scale[k]) || h.scale[k] == 0 || !std::isfinite(h.offset[k])) {
            return at_byte(131 + 8 * std::uint64_t(k)) + "the " + "xyz"[k] +
                   std::string(" scale and offset must be finite and the scale not zero");
        }
    }
    if (h.point_offset < h.header_size || h.point_offset > size) {
        return at_byte(96) + "the points start at byte " + std::to_string(h.point_offset) +
               ", outside the file's " + std::to_string(h.header_size) + " to " +
               std::to_string(size);
    }
    if (h.count > (size - h.point_offset) / h.record_length) {
        return at_byte(h.point_offset) + "the header claims " + std::to_string(h.count) +
               " points, more than the " + std::to_string(size - h.point_offset) +
               " bytes of points can hold";
    }
    if (h.count > max_cloud_points) {
        return at_byte(107) + "more than " + with_thousands(max_cloud_points) + " points";
    }
    return {};
}

// A block of records into the batch, field by field.
void decode(const unsigned char *records, std::size_t n, const las_header &h, point_batch &b) {
    const std::size_t stride = h.record_length;
    const las_point_format &f = las_point_formats[h.format];
    double *xyz[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; ++k) {
        const unsigned char *p = records + 4 * k;
        for (std::size_t i = 0; i < n; ++i) {
            xyz[k][i] = double(little<std::int32_t>(p + i * stride)) * h.scale[k] + h.offset[k];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        b.intensity[i] = float(little<std::uint16_t>(records + i * stride + las_intensity_offset));
    }
    const unsigned char *classes = records + f.class_offset();
    if (f.wide) {
        for (std::size_t i = 0; i < n; ++i) {
            b.classification[i] = classes[i * stride];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            b.classification[i] = classes[i * stride] & 0x1F; // the high bits are flags
        }
    }
    if (f.rgb >= 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char *p = records + i * stride + f.rgb;
            b.rgb[i] =
                pack_colour(colour_channel(little<std::uint16_t>(p), scalar_type::uint16),
                            colour_channel(little<std::uint16_t>(p + 2), scalar_type::uint16),
                            colour_channel(little<std::uint16_t>(p + 4), scalar_type::uint16));
        }
    }
}

} // namespace

bool looks_like_las(std::string_view head) {
    return head.starts_with("LASF");
}

std::optional<header_box> las_header_box(std::string_view head) {
    if (!looks_like_las(head) || head.size() < las_header_size(0)) {
        return std::nullopt;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(head.data());
    header_box box{};
    for (int k = 0; k < 3; ++k) {
        // Greatest, then least, for x, y and z.
        box.hi[k] = little<double>(b + 179 + 16 * k);
        box.lo[k] = little<double>(b + 187 + 16 * k);
        const double scale = std::fabs(little<double>(b + 131 + 8 * k));
        if (!std::isfinite(box.lo[k]) || !std::isfinite(box.hi[k]) || box.lo[k] > box.hi[k] ||
            !std::isfinite(scale)) {
            return std::nullopt;
        }
        box.tolerance = std::max(box.tolerance, scale);
    }
    return box;
}

read_result read_las(byte_source &in, std::uint64_t size, point_sink &sink) {
    return read_las_part(in, size, sink, {});
}

file_layout las_layout(byte_source &in, std::uint64_t size) {
    las_header h;
    if (!read_header(in, size, h).empty()) {
        return {};
    }
    file_layout layout;
    layout.how = file_layout::unit::records;
    layout.data_begin = h.point_offset;
    layout.records = h.count;
    layout.record_bytes = h.record_length;
    layout.data_end = h.point_offset + h.count * h.record_length;
    return layout;
}

read_result read_las_part(byte_source &in, std::uint64_t size, point_sink &sink,
                          const file_part &part) {
    read_result result;
    las_header h;
    if (result.error = read_header(in, size, h); !result.error.empty()) {
        return result;
    }
    const std::uint64_t last = std::min(part.last, h.count);
    const std::uint64_t first = std::min(part.first, last);
    result.error = sink.begin(last - first, {las_point_formats[h.format].rgb >= 0, true, true});
    if (!result.error.empty()) {
        return result;
    }
    // Whatever stands between the header and the points (records, user bytes, LAS 1.0's start
    // signature) is passed over; the header was read whole, perhaps past where points start.
    const std::uint64_t start = h.point_offset + first * h.record_length;
    if (!in.rewind() || in.skip(start) != start) {
        result.error = at_byte(start) + "cannot read the points";
        return result;
    }
    point_writer out(sink);
    point_batch &b = out.batch();
    const std::size_t per_block =
        records_per_block(h.record_length, last - first, point_batch::capacity);
    std::vector<unsigned char> block(per_block * h.record_length);
    for (std::uint64_t at = first; at < last; at += per_block) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(per_block, last - at));
        const std::size_t want = n * h.record_length;
        const std::size_t got = in.read(block.data(), want);
        if (got != want) {
            result.error = at_byte(in.offset()) + "the data ends in point " +
                           std::to_string(at + got / h.record_length) + " of " +
                           std::to_string(h.count);
            return result;
        }
        decode(block.data(), n, h, b);
        b.size = n;
        out.flush();
    }
    return result;
}
