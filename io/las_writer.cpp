#include "io/las_writer.hpp"

#include "io/copc_writer.hpp"
#include "io/las_write_parts.hpp"

#include "io/formats.hpp"
#include "io/las_header.hpp"
#include "io/laz/chunk_driver.hpp"
#include "io/laz/chunk_encoder.hpp"
#include "io/laz/laz_file.hpp"
#include "io/wording.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>

namespace {

using namespace las_write;

std::string file_name(const std::string &path) {
    std::string out = "'";
    out += printable(path);
    out += '\'';
    return out;
}

// A scale or offset as it reads: the shortest decimal that is the same double.
std::string number_text(double v) {
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) {
            break;
        }
    }
    return text;
}

// One input: its header, the bytes before its points (header and records), its extended
// records, and how to read its points.
struct source {
    std::string path;
    owned_file file;
    std::uint64_t size = 0;
    las_header header;
    std::vector<unsigned char> head;  // bytes [0, point_offset)
    std::vector<unsigned char> evlrs; // the extended records, whole
    std::uint32_t evlr_count = 0;
};

std::string open_source(const std::string &path, source &s) {
    struct stat info {};
    std::string error;
    s.path = path;
    s.file = open_regular(path, info, error);
    if (!s.file) {
        return file_name(path) + ": " + error;
    }
    s.size = std::uint64_t(info.st_size);
    byte_source in(s.file.get());
    if (std::string e = read_las_header(in, s.size, s.header); !e.empty()) {
        return file_name(path) + ": " + e;
    }
    s.head.resize(s.header.point_offset);
    if (in.read_at(0, s.head.data(), s.head.size()) != s.head.size()) {
        return file_name(path) + ": cannot read its header and records";
    }
    if (s.header.minor >= 4 && s.head.size() >= 247) {
        const auto first = get<std::uint64_t>(s.head, 235);
        const auto count = get<std::uint32_t>(s.head, 243);
        if (count > 0 && first >= s.header.point_offset && first < s.size) {
            s.evlrs.resize(s.size - first);
            if (in.read_at(first, s.evlrs.data(), s.evlrs.size()) != s.evlrs.size()) {
                return file_name(path) + ": cannot read its extended records";
            }
            s.evlr_count = count;
        }
    }
    return {};
}

// The variable-length records of a head, but the laszip record: each whole, back to back.
std::vector<unsigned char> carried_records(const source &s, std::uint32_t &count) {
    std::vector<unsigned char> out;
    count = 0;
    std::size_t at = s.header.header_size;
    for (std::uint32_t i = 0; i < s.header.vlr_count && at + vlr_header_size <= s.head.size();
         ++i) {
        const auto length = get<std::uint16_t>(s.head, at + 20);
        const std::size_t end = std::min(s.head.size(), at + vlr_header_size + length);
        const bool laszip = std::memcmp(s.head.data() + at + 2, "laszip encoded\0\0", 16) == 0 &&
                            get<std::uint16_t>(s.head, at + 18) == 22204;
        if (!laszip) {
            out.insert(out.end(), s.head.begin() + std::ptrdiff_t(at),
                       s.head.begin() + std::ptrdiff_t(end));
            ++count;
        }
        at = end;
    }
    return out;
}

// Hands each file's records to `take`, in order, a batch at a time.
std::string each_record(source &s,
                        const std::function<void(const unsigned char *, std::size_t)> &take) {
    byte_source in(s.file.get());
    const las_header &h = s.header;
    if (h.compressed) {
        laz::file_layout layout;
        if (std::string e = laz::read_file_layout(in, s.size, layout); !e.empty()) {
            return file_name(s.path) + ": " + e;
        }
        const std::string e = laz::decode_in_order(in, layout, true, laz::hardware_threads(), take);
        return e.empty() ? e : file_name(s.path) + ": " + e;
    }
    if (h.point_offset + h.count * h.record_length > s.size) {
        return file_name(s.path) + ": the file ends before its " + counted(h.count, "point");
    }
    std::vector<unsigned char> batch(std::size_t(laz::delivery_points) * h.record_length);
    for (std::uint64_t done = 0; done < h.count;) {
        const std::uint64_t n = std::min<std::uint64_t>(laz::delivery_points, h.count - done);
        const std::uint64_t at = h.point_offset + done * h.record_length;
        if (in.read_at(at, batch.data(), n * h.record_length) != n * h.record_length) {
            return file_name(s.path) + ": cannot read its points";
        }
        take(batch.data(), std::size_t(n));
        done += n;
    }
    return {};
}

std::string open_all(const std::vector<std::string> &paths, std::vector<source> &sources) {
    sources.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (std::string e = open_source(paths[i], sources[i]); !e.empty()) {
            return e;
        }
    }
    return {};
}

std::string differing(const source &a, const source &b) {
    const las_header &x = a.header, &y = b.header;
    const auto differ = [&](const std::string &what, const std::string &one,
                            const std::string &other) {
        return "cannot write " + file_name(b.path) + " with " + file_name(a.path) + ": its " +
               what + " is " + other + " where the first's is " + one;
    };
    if (x.format != y.format) {
        return differ("point format", std::to_string(x.format), std::to_string(y.format));
    }
    if (x.record_length != y.record_length) {
        return differ("record length", std::to_string(x.record_length),
                      std::to_string(y.record_length));
    }
    for (int k = 0; k < 3; ++k) {
        if (x.scale[k] != y.scale[k] || x.offset[k] != y.offset[k]) {
            return differ(std::string(1, "xyz"[k]) + " scale and offset",
                          number_text(x.scale[k]) + " and " + number_text(x.offset[k]),
                          number_text(y.scale[k]) + " and " + number_text(y.offset[k]));
        }
    }
    return {};
}

// Chunks compressed on every core, a batch of one chunk a thread at a time, written in order.
class chunk_writer {
  public:
    chunk_writer(const std::vector<laz::item> &items, std::uint32_t record_length,
                 std::uint32_t chunk_points, unsigned threads, std::FILE *out)
        : length_(record_length), chunk_bytes_(std::size_t(chunk_points) * record_length),
          out_(out), slots_(std::max(1u, threads > 0 ? threads : laz::hardware_threads())) {
        for (slot &s : slots_) {
            s.encoder = std::make_unique<laz::chunk_encoder>(items);
            s.records.reserve(chunk_bytes_);
        }
    }

    // Takes `n` records; false once a write failed.
    bool add(const unsigned char *records, std::size_t n) {
        const unsigned char *end = records + n * length_;
        while (records < end) {
            std::vector<unsigned char> &chunk = slots_[filled_].records;
            const std::size_t take =
                std::min<std::size_t>(std::size_t(end - records), chunk_bytes_ - chunk.size());
            chunk.insert(chunk.end(), records, records + take);
            records += take;
            if (chunk.size() == chunk_bytes_ && ++filled_ == slots_.size()) {
                compress(filled_);
            }
        }
        return ok_;
    }

    // The last chunks; false if a write failed.
    bool finish() {
        compress(filled_ + (slots_[filled_].records.empty() ? 0 : 1));
        return ok_;
    }

    std::vector<unsigned char> table() const { return laz::chunk_table(points_, sizes_, false); }

  private:
    // A thread's chunk, on cache lines of its own: the encoder appends to `packed` a byte at a
    // time, and two threads' vectors side by side would take the line from each other on every
    // byte.
    struct alignas(64) slot {
        std::vector<unsigned char> records, packed;
        std::unique_ptr<laz::chunk_encoder> encoder;
    };

    void compress(std::size_t n) {
        const auto one = [&](std::size_t i) {
            slot &s = slots_[i];
            s.packed.clear();
            s.encoder->encode(s.records.data(), s.records.size() / length_, s.packed);
        };
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < n; ++i) {
            helpers.emplace_back(one, i);
        }
        if (n > 0) {
            one(0);
        }
        for (std::thread &t : helpers) {
            t.join();
        }
        for (std::size_t i = 0; i < n; ++i) {
            slot &s = slots_[i];
            ok_ = ok_ && write_all(out_, s.packed.data(), s.packed.size());
            points_.push_back(std::uint32_t(s.records.size() / length_));
            sizes_.push_back(std::uint32_t(s.packed.size()));
            s.records.clear();
        }
        filled_ = 0;
    }

    std::uint32_t length_;
    std::size_t chunk_bytes_;
    std::FILE *out_;
    std::vector<slot> slots_;
    std::size_t filled_ = 0;
    std::vector<std::uint32_t> points_, sizes_;
    bool ok_ = true;
};

} // namespace

std::string check_mergeable(const std::vector<std::string> &paths, bool compressed) {
    std::vector<source> sources;
    if (std::string e = open_all(paths, sources); !e.empty()) {
        return e;
    }
    for (std::size_t i = 1; i < sources.size(); ++i) {
        if (std::string e = differing(sources[0], sources[i]); !e.empty()) {
            return e;
        }
    }
    if (compressed && !sources.empty() && laz::items_for(sources[0].header.format, 0).empty()) {
        return "LAZ of point format " + std::to_string(sources[0].header.format) +
               " (wave packets) is not written yet; write .las instead";
    }
    return {};
}

namespace {

// What goes into a file: the header to start from (its fields made true at the end), the records
// to carry over, the extended records, and every point record, handed over a batch at a time.
struct record_input {
    las_header header;
    std::vector<unsigned char> head; // the header's bytes
    std::vector<unsigned char> vlrs;
    std::uint32_t vlr_count = 0;
    std::vector<unsigned char> evlrs;
    std::uint32_t evlr_count = 0;
    std::size_t files = 1;
    std::uint64_t total = 0; // the points `each` will hand over; 0: not known
    std::function<std::string(const std::function<void(const unsigned char *, std::size_t)> &)>
        each;
};

// `each`, telling the caller's progress as the points go by.
std::string each_told(record_input &in, const las_write_options &o,
                      const std::function<void(const unsigned char *, std::size_t)> &take) {
    std::uint64_t done = 0;
    const std::uint64_t total = in.total > 0 ? in.total : o.expected;
    return in.each([&](const unsigned char *records, std::size_t n) {
        take(records, n);
        done += n;
        if (o.progress) {
            o.progress(done, total);
        }
    });
}

// A record of point format 0 to 3 as format 6 (7 with colours), the LAS 1.4 way: returns in 4
// bits each, the class in its own byte and its flags beside the scan direction and the edge, the
// scan angle in steps of 0.006 degrees; extra bytes after. `from` and `to` are whole records.
void widen_record(const unsigned char *from, int format, std::uint32_t old_length,
                  std::uint32_t standard, unsigned char *to, std::uint32_t new_length) {
    std::fill(to, to + new_length, 0);
    std::memcpy(to, from, 14); // coordinates and intensity
    const unsigned returns = from[14], classes = from[15];
    to[14] = std::uint8_t((returns & 7) | (returns >> 3 & 7) << 4);
    to[15] = std::uint8_t((classes >> 5 & 7) | (returns & 0xC0));
    to[16] = std::uint8_t(classes & 31);
    to[17] = from[17];
    const auto angle = std::int16_t(std::lround(static_cast<std::int8_t>(from[16]) / 0.006));
    std::memcpy(to + 18, &angle, 2);
    std::memcpy(to + 20, from + 18, 2); // point source
    if (format == 1 || format == 3) {
        std::memcpy(to + 22, from + 20, 8);
    }
    if (format >= 2) {
        std::memcpy(to + 30, from + (format == 3 ? 28 : 20), 6);
    }
    const std::uint32_t wide = format >= 2 ? 36 : 30;
    std::memcpy(to + wide, from + standard, old_length - standard);
}

// COPC: every record gathered first, for the octree; records of formats 0 to 3 widened to 6 or 7,
// the header to LAS 1.4's.
std::string write_copc_input(record_input &in, const las_write_options &o, std::FILE *out,
                             std::uint64_t *written) {
    const int format = in.header.format;
    const bool widen = format <= 3;
    if (!widen && (format < 6 || format > 8 || in.header.header_size != 375)) {
        return "COPC holds point formats 6 to 8 of LAS 1.4, and these points are format " +
               std::to_string(format) + " (wave packets): write them as .las";
    }
    copc_input c;
    c.header = in.header;
    c.head = in.head;
    c.vlrs = in.vlrs;
    c.vlr_count = in.vlr_count;
    c.files = in.files;
    const std::uint32_t old_length = in.header.record_length;
    const auto standard = std::uint32_t(las_point_formats[format].size);
    if (widen) {
        c.header.format = format >= 2 ? 7 : 6;
        c.header.record_length = (format >= 2 ? 36 : 30) + (old_length - standard);
        c.header.major = 1;
        c.header.minor = 4;
        c.header.header_size = 375;
        c.head.resize(375);
        std::fill(c.head.begin() +
                      std::ptrdiff_t(std::min<std::size_t>(in.header.header_size, 227)),
                  c.head.end(), 0);
        c.head[25] = 4;
        put<std::uint16_t>(c.head, 94, 375);
        put<std::uint16_t>(c.head, 105, std::uint16_t(c.header.record_length));
    }
    const std::uint32_t length = c.header.record_length;
    // Each point in memory: its record, its place on the curve, its number twice (in the order
    // and in its node).
    const std::uint64_t per_point = length + 16;
    const std::uint64_t total = in.total > 0 ? in.total : o.expected;
    const auto too_large = [&](std::uint64_t points) {
        std::string why = "COPC of ";
        why += points > 0 ? counted(points, "point") + " needs about " +
                                byte_size(points * per_point) + " of memory to build, more"
                          : std::string("these points needs more memory to build");
        return why + " than --memory " + byte_size(o.memory) + " allows: write them as .laz";
    };
    if (o.memory > 0 && total * per_point > o.memory) {
        return too_large(total);
    }
    bool over = false;
    const auto gather = [&](const unsigned char *records, std::size_t n) {
        if (over || (o.memory > 0 && (c.records.size() / length + n) * per_point > o.memory)) {
            over = true;
            return;
        }
        const std::size_t at = c.records.size();
        c.records.resize(at + n * length);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char *to = c.records.data() + at + i * length;
            if (widen) {
                widen_record(records + i * old_length, format, old_length, standard, to, length);
            } else {
                std::memcpy(to, records + i * length, length);
            }
        }
    };
    if (std::string e = each_told(in, o, gather); !e.empty()) {
        return e;
    }
    if (over) {
        // The points beyond the budget were passed over: the count is told only if known.
        return too_large(total);
    }
    return write_copc(c, o, out, written);
}

std::string write_input(record_input &in, const las_write_options &o, std::FILE *out,
                        std::uint64_t *written) {
    if (o.copc) {
        return write_copc_input(in, o, out, written);
    }
    const las_header &h = in.header;
    std::vector<unsigned char> &vlrs = in.vlrs;
    std::uint32_t vlr_count = in.vlr_count;
    std::vector<laz::item> items;
    if (o.compressed) {
        items = laz::items_for(
            h.format,
            std::uint16_t(h.record_length - std::uint32_t(las_point_formats[h.format].size)));
        const std::vector<unsigned char> laszip = laszip_record(items, o.chunk_points);
        vlrs.insert(vlrs.end(), laszip.begin(), laszip.end());
        ++vlr_count;
    }
    std::vector<unsigned char> header(in.head.begin(),
                                      in.head.begin() + std::ptrdiff_t(h.header_size));
    put<std::uint32_t>(header, 96, std::uint32_t(h.header_size + vlrs.size()));
    put<std::uint32_t>(header, 100, vlr_count);
    const std::string cannot = "cannot write: ";
    // Written first as it stands and again, true, once the points are counted.
    if (!write_all(out, header.data(), header.size()) ||
        !write_all(out, vlrs.data(), vlrs.size())) {
        return cannot + std::strerror(errno);
    }
    const long points_at = std::ftell(out);
    const std::int64_t no_table = -1;
    if (o.compressed && !write_all(out, &no_table, 8)) {
        return cannot + std::strerror(errno);
    }
    tally t;
    const bool wide = h.format >= 6;
    chunk_writer chunks(items.empty() ? laz::items_for(0, 0) : items, h.record_length,
                        o.chunk_points, o.threads, out);
    bool failed = false;
    const std::string e = each_told(in, o, [&](const unsigned char *records, std::size_t n) {
        t.add(records, n, h.record_length, wide);
        failed |=
            o.compressed ? !chunks.add(records, n) : !write_all(out, records, n * h.record_length);
    });
    if (!e.empty()) {
        return e;
    }
    if (failed) {
        return cannot + std::strerror(errno);
    }
    if (o.compressed) {
        failed |= !chunks.finish();
        const std::vector<unsigned char> table = chunks.table();
        const std::int64_t offset = std::ftell(out);
        if (failed || !write_all(out, table.data(), table.size()) ||
            std::fseek(out, points_at, SEEK_SET) != 0 || !write_all(out, &offset, 8) ||
            std::fseek(out, 0, SEEK_END) != 0) {
            return cannot + std::strerror(errno);
        }
    }
    const long evlrs_at = std::ftell(out);
    if (!write_all(out, in.evlrs.data(), in.evlrs.size())) {
        return cannot + std::strerror(errno);
    }
    complete_header(header, h, t, in.files, o);
    if (written != nullptr) {
        *written = t.count;
    }
    if (h.minor >= 4 && header.size() >= 247) {
        put<std::uint64_t>(header, 235, in.evlr_count > 0 ? std::uint64_t(evlrs_at) : 0);
        put<std::uint32_t>(header, 243, in.evlr_count);
    }
    if (std::fseek(out, 0, SEEK_SET) != 0 || !write_all(out, header.data(), header.size()) ||
        std::fflush(out) != 0) {
        return cannot + std::strerror(errno);
    }
    return {};
}

} // namespace

std::string write_las_records(const std::vector<std::string> &paths, const las_write_options &o,
                              std::FILE *out, std::uint64_t *written) {
    if (std::string e = check_mergeable(paths, o.compressed); !e.empty()) {
        return e;
    }
    std::vector<source> sources;
    if (std::string e = open_all(paths, sources); !e.empty() || sources.empty()) {
        return e.empty() ? "no files to write" : e;
    }
    const source &first = sources[0];
    record_input in;
    in.header = first.header;
    in.head = first.head;
    in.vlrs = carried_records(first, in.vlr_count);
    in.evlrs = first.evlrs;
    in.evlr_count = first.evlr_count;
    in.files = sources.size();
    for (const source &src : sources) {
        in.total += src.header.count;
    }
    in.each = [&](const std::function<void(const unsigned char *, std::size_t)> &deliver) {
        for (source &s : sources) {
            if (std::string e = each_record(s, deliver); !e.empty()) {
                return e;
            }
        }
        return std::string();
    };
    return write_input(in, o, out, written);
}

las_point_layout las_layout_for(const std::array<double, 3> &lo, const std::array<double, 3> &hi,
                                bool colours) {
    las_point_layout out;
    out.colours = colours;
    for (std::size_t k = 0; k < 3; ++k) {
        const double extent = hi[k] > lo[k] ? hi[k] - lo[k] : 0.0;
        // From a tenth of a nanometre up, the first power of ten that fits the extent in 31 bits.
        double scale = 1e-10;
        while (extent / scale > 2.0e9) {
            scale *= 10;
        }
        out.scale[k] = scale;
        out.offset[k] = std::isfinite(lo[k]) ? std::floor(lo[k]) : 0.0;
    }
    return out;
}

namespace {

// Batches of points into LAS records, handed on a batch at a time.
class record_maker final : public point_sink {
  public:
    record_maker(const las_point_layout &layout,
                 const std::function<void(const unsigned char *, std::size_t)> &deliver)
        : layout_(layout), length_(layout.colours ? 36 : 30), deliver_(deliver),
          records_(point_batch::capacity * length_) {}

    std::string begin(std::uint64_t, const point_attributes &) override { return {}; }

    void add(const point_batch &b) override {
        std::size_t n = 0;
        for (std::size_t i = 0; i < b.size; ++i) {
            const double v[3] = {b.x[i], b.y[i], b.z[i]};
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                continue;
            }
            unsigned char *r = records_.data() + n * length_;
            std::fill(r, r + length_, 0);
            for (std::size_t k = 0; k < 3; ++k) {
                const double q = std::nearbyint((v[k] - layout_.offset[k]) / layout_.scale[k]);
                const auto x = std::int32_t(std::clamp(q, -2147483648.0, 2147483647.0));
                std::memcpy(r + 4 * k, &x, 4);
            }
            const float intensity = b.intensity[i];
            const auto level =
                std::uint16_t(intensity > 0 ? std::min(65535.0f, std::nearbyint(intensity)) : 0.0f);
            std::memcpy(r + 12, &level, 2);
            r[14] = 0x11; // return 1 of 1
            r[16] = b.classification[i];
            if (layout_.colours) {
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto channel = std::uint16_t((b.rgb[i] >> (16 - 8 * c) & 0xFF) * 257);
                    std::memcpy(r + 30 + 2 * c, &channel, 2);
                }
            }
            ++n;
        }
        if (n > 0) {
            deliver_(records_.data(), n);
        }
    }

  private:
    const las_point_layout &layout_;
    std::uint32_t length_;
    const std::function<void(const unsigned char *, std::size_t)> &deliver_;
    std::vector<unsigned char> records_;
};

} // namespace

std::string write_las_points(const las_point_layout &layout,
                             const std::function<std::string(point_sink &)> &each,
                             const las_write_options &o, std::FILE *out, std::uint64_t *written) {
    record_input in;
    las_header &h = in.header;
    h.major = 1;
    h.minor = 4;
    h.header_size = 375;
    h.format = layout.colours ? 7 : 6;
    h.record_length = layout.colours ? 36 : 30;
    for (int k = 0; k < 3; ++k) {
        h.scale[k] = layout.scale[std::size_t(k)];
        h.offset[k] = layout.offset[std::size_t(k)];
    }
    in.head.assign(375, 0);
    const std::string_view signature = "LASF";
    std::copy(signature.begin(), signature.end(), in.head.begin());
    put<std::uint16_t>(in.head, 6, 0x10); // coordinates' system as WKT, as 1.4 asks of format 6 on
    in.head[24] = 1;
    in.head[25] = 4;
    put<std::uint16_t>(in.head, 94, 375);
    put<std::uint16_t>(in.head, 105, std::uint16_t(h.record_length));
    for (std::size_t k = 0; k < 3; ++k) {
        put<double>(in.head, 131 + 8 * k, h.scale[k]);
        put<double>(in.head, 155 + 8 * k, h.offset[k]);
    }
    in.each = [&](const std::function<void(const unsigned char *, std::size_t)> &deliver) {
        record_maker maker(layout, deliver);
        return each(maker);
    };
    return write_input(in, o, out, written);
}
