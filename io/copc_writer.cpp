#include "io/copc_writer.hpp"

#include "io/las_write_parts.hpp"
#include "io/laz/chunk_driver.hpp"
#include "io/laz/chunk_encoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>

namespace {

using namespace las_write;

constexpr int grid_bits = 5;              // a node's grid: 32 cells a side
constexpr int depth_bits = 21;            // positions along each axis, in bits: 63 in all
constexpr std::size_t whole_node = 20000; // a node this small keeps all its points
constexpr int deepest = depth_bits - grid_bits;

// Bit k of x to bit 3k: one axis of a Morton code.
std::uint64_t spread(std::uint64_t x) {
    x &= 0x1FFFFF;
    x = (x | x << 32) & 0x1F00000000FFFFull;
    x = (x | x << 16) & 0x1F0000FF0000FFull;
    x = (x | x << 8) & 0x100F00F00F00F00Full;
    x = (x | x << 4) & 0x10C30C30C30C30C3ull;
    x = (x | x << 2) & 0x1249249249249249ull;
    return x;
}

std::uint32_t hash_of(std::uint32_t i) {
    std::uint32_t h = i * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    return h ^ (h >> 13);
}

struct voxel_key {
    std::int32_t level, x, y, z;
};

struct node {
    voxel_key key;
    std::vector<std::uint32_t> points; // record numbers
};

// The octree over points sorted by Morton code: `order` holds record numbers by code, `codes`
// each one's code.
class tree_builder {
  public:
    tree_builder(std::vector<std::uint32_t> &order, const std::vector<std::uint64_t> &codes)
        : order_(order), codes_(codes) {}

    void build(voxel_key key, std::size_t first, std::size_t last) {
        node n{key, {}};
        const std::size_t count = last - first;
        if (count <= whole_node || key.level >= deepest) {
            n.points.assign(order_.begin() + std::ptrdiff_t(first),
                            order_.begin() + std::ptrdiff_t(last));
            nodes.push_back(std::move(n));
            return;
        }
        // A cell of this node's grid is the next 3 * grid_bits bits of the code after the
        // node's own: the points of a cell lie together in the order.
        const int shift = 3 * (depth_bits - key.level - grid_bits);
        std::vector<char> kept(count, 0);
        for (std::size_t i = first; i < last;) {
            const std::uint64_t cell = codes_[order_[i]] >> shift;
            std::size_t best = i;
            std::size_t j = i;
            for (; j < last && codes_[order_[j]] >> shift == cell; ++j) {
                if (hash_of(order_[j]) < hash_of(order_[best])) {
                    best = j;
                }
            }
            kept[best - first] = 1;
            i = j;
        }
        // The kept points out, the rest in their order for the children.
        std::vector<std::uint32_t> rest;
        rest.reserve(count);
        for (std::size_t i = first; i < last; ++i) {
            (kept[i - first] ? n.points : rest).push_back(order_[i]);
        }
        std::copy(rest.begin(), rest.end(), order_.begin() + std::ptrdiff_t(first));
        nodes.push_back(std::move(n));
        const std::size_t end = first + rest.size();
        const int child_shift = 3 * (depth_bits - key.level - 1);
        for (std::size_t i = first; i < end;) {
            const std::uint64_t octant = codes_[order_[i]] >> child_shift & 7;
            std::size_t j = i;
            while (j < end && (codes_[order_[j]] >> child_shift & 7) == octant) {
                ++j;
            }
            // Morton bits run z, y, x from high to low within each triple.
            const voxel_key child{key.level + 1, 2 * key.x + std::int32_t(octant & 1),
                                  2 * key.y + std::int32_t(octant >> 1 & 1),
                                  2 * key.z + std::int32_t(octant >> 2 & 1)};
            build(child, i, j);
            i = j;
        }
    }

    std::vector<node> nodes;

  private:
    std::vector<std::uint32_t> &order_;
    const std::vector<std::uint64_t> &codes_;
};

// A thread's node, on cache lines of its own (the encoder appends a byte at a time).
struct alignas(64) slot {
    std::vector<unsigned char> records, chunk;
    std::unique_ptr<laz::chunk_encoder> encoder;
};

std::vector<unsigned char> vlr(std::string_view user, std::uint16_t record,
                               std::string_view description, std::size_t length) {
    std::vector<unsigned char> r(vlr_header_size + length, 0);
    std::copy(user.begin(), user.end(), r.begin() + 2);
    put<std::uint16_t>(r, 18, record);
    put<std::uint16_t>(r, 20, std::uint16_t(length));
    std::copy(description.begin(), description.end(), r.begin() + 22);
    return r;
}

} // namespace

std::string write_copc(copc_input &in, const las_write_options &o, std::FILE *out,
                       std::uint64_t *written) {
    const las_header &h = in.header;
    const std::uint32_t length = h.record_length;
    const std::size_t count = in.records.size() / length;
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return "COPC of more than 4,294,967,295 points is not written yet";
    }
    // The cube: centred on the points' box, its half-size the largest half-extent.
    tally t;
    t.add(in.records.data(), count, length, true);
    double lo[3], hi[3], centre[3], half = 0;
    for (int k = 0; k < 3; ++k) {
        lo[k] = count > 0 ? t.lo[std::size_t(k)] * h.scale[k] + h.offset[k] : 0;
        hi[k] = count > 0 ? t.hi[std::size_t(k)] * h.scale[k] + h.offset[k] : 0;
        centre[k] = (lo[k] + hi[k]) / 2;
        half = std::max(half, (hi[k] - lo[k]) / 2);
    }
    half = half > 0 ? half * (1 + 1e-9) : 1.0;
    const double cells = double(1u << depth_bits);
    std::vector<std::uint64_t> codes(count);
    double gps_lo = count > 0 ? std::numeric_limits<double>::infinity() : 0;
    double gps_hi = count > 0 ? -std::numeric_limits<double>::infinity() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char *r = in.records.data() + i * length;
        std::uint64_t code = 0;
        for (int k = 0; k < 3; ++k) {
            std::int32_t v;
            std::memcpy(&v, r + 4 * k, 4);
            const double at = (v * h.scale[k] + h.offset[k] - (centre[k] - half)) / (2 * half);
            const double cell = std::clamp(std::floor(at * cells), 0.0, cells - 1);
            code |= spread(std::uint64_t(cell)) << k;
        }
        codes[i] = code;
        double time;
        std::memcpy(&time, r + 22, 8);
        gps_lo = std::min(gps_lo, time);
        gps_hi = std::max(gps_hi, time);
    }
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
    tree_builder tree(order, codes);
    if (count > 0) {
        tree.build({0, 0, 0, 0}, 0, count);
    }

    // Header, the info record first, the laszip record, the records carried over.
    const std::vector<laz::item> items = laz::items_for(
        h.format, std::uint16_t(length - std::uint32_t(las_point_formats[h.format].size)));
    std::vector<unsigned char> info = vlr("copc", 1, "copc info", 160);
    std::vector<unsigned char> laszip = laszip_record(items, 0xFFFFFFFFu);
    std::vector<unsigned char> header(in.head.begin(), in.head.begin() + 375);
    const std::size_t before_points = 375 + info.size() + laszip.size() + in.vlrs.size();
    put<std::uint32_t>(header, 96, std::uint32_t(before_points));
    put<std::uint32_t>(header, 100, in.vlr_count + 2);
    const std::string cannot = "cannot write: ";
    const std::int64_t no_table = -1;
    if (!write_all(out, header.data(), header.size()) ||
        !write_all(out, info.data(), info.size()) ||
        !write_all(out, laszip.data(), laszip.size()) ||
        !write_all(out, in.vlrs.data(), in.vlrs.size()) || !write_all(out, &no_table, 8)) {
        return cannot + std::strerror(errno);
    }
    // One chunk a node, and its entry in the hierarchy: a node a thread at a time, written in
    // order.
    const std::size_t threads = std::max(1u, o.threads > 0 ? o.threads : laz::hardware_threads());
    std::vector<slot> slots(threads);
    for (slot &sl : slots) {
        sl.encoder = std::make_unique<laz::chunk_encoder>(items);
    }
    std::vector<unsigned char> page;
    std::vector<std::uint32_t> chunk_points, chunk_bytes;
    for (std::size_t first = 0; first < tree.nodes.size(); first += threads) {
        const std::size_t n = std::min(threads, tree.nodes.size() - first);
        const auto one = [&](std::size_t i) {
            slot &sl = slots[i];
            const node &nd = tree.nodes[first + i];
            sl.records.clear();
            for (const std::uint32_t p : nd.points) {
                const unsigned char *r = in.records.data() + std::size_t(p) * length;
                sl.records.insert(sl.records.end(), r, r + length);
            }
            sl.chunk.clear();
            sl.encoder->encode(sl.records.data(), nd.points.size(), sl.chunk);
        };
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < n; ++i) {
            helpers.emplace_back(one, i);
        }
        one(0);
        for (std::thread &t : helpers) {
            t.join();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const node &nd = tree.nodes[first + i];
            const std::vector<unsigned char> &chunk = slots[i].chunk;
            const long at = std::ftell(out);
            if (!write_all(out, chunk.data(), chunk.size())) {
                return cannot + std::strerror(errno);
            }
            chunk_points.push_back(std::uint32_t(nd.points.size()));
            chunk_bytes.push_back(std::uint32_t(chunk.size()));
            const std::size_t e = page.size();
            page.resize(e + 32);
            put<std::int32_t>(page, e, nd.key.level);
            put<std::int32_t>(page, e + 4, nd.key.x);
            put<std::int32_t>(page, e + 8, nd.key.y);
            put<std::int32_t>(page, e + 12, nd.key.z);
            put<std::uint64_t>(page, e + 16, std::uint64_t(at));
            put<std::int32_t>(page, e + 24, std::int32_t(chunk.size()));
            put<std::int32_t>(page, e + 28, std::int32_t(nd.points.size()));
        }
    }
    const std::vector<unsigned char> table = laz::chunk_table(chunk_points, chunk_bytes, true);
    const std::int64_t table_at = std::ftell(out);
    if (!write_all(out, table.data(), table.size())) {
        return cannot + std::strerror(errno);
    }
    // The hierarchy, one page, as an extended record after the points.
    std::vector<unsigned char> evlr(60, 0);
    const std::string_view user = "copc", description = "copc hierarchy";
    std::copy(user.begin(), user.end(), evlr.begin() + 2);
    put<std::uint16_t>(evlr, 18, 1000);
    put<std::uint64_t>(evlr, 20, page.size());
    std::copy(description.begin(), description.end(), evlr.begin() + 28);
    const long evlr_at = std::ftell(out);
    if (!write_all(out, evlr.data(), evlr.size()) || !write_all(out, page.data(), page.size())) {
        return cannot + std::strerror(errno);
    }
    const std::size_t d = vlr_header_size;
    put<double>(info, d, centre[0]);
    put<double>(info, d + 8, centre[1]);
    put<double>(info, d + 16, centre[2]);
    put<double>(info, d + 24, half);
    put<double>(info, d + 32, 2 * half / double(1 << grid_bits));
    put<std::uint64_t>(info, d + 40, std::uint64_t(evlr_at) + 60);
    put<std::uint64_t>(info, d + 48, page.size());
    put<double>(info, d + 56, gps_lo);
    put<double>(info, d + 64, gps_hi);
    las_write_options as_laz = o;
    as_laz.compressed = true;
    complete_header(header, h, t, in.files, as_laz);
    put<std::uint64_t>(header, 235, std::uint64_t(evlr_at));
    put<std::uint32_t>(header, 243, 1);
    if (written != nullptr) {
        *written = t.count;
    }
    if (std::fseek(out, long(before_points), SEEK_SET) != 0 || !write_all(out, &table_at, 8) ||
        std::fseek(out, 375, SEEK_SET) != 0 || !write_all(out, info.data(), info.size()) ||
        std::fseek(out, 0, SEEK_SET) != 0 || !write_all(out, header.data(), header.size()) ||
        std::fflush(out) != 0) {
        return cannot + std::strerror(errno);
    }
    return {};
}
