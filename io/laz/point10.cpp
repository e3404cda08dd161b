#include "io/laz/pointwise_items.hpp"

namespace laz {

void point10_decoder::next(arithmetic_decoder &d, unsigned char *out) {
    point &p = last_;
    // Which fields besides the coordinates changed: returns, intensity, class, scan angle, user
    // data, point source, from bit 5 down.
    const std::uint32_t changed = d.decode_symbol(changed_);
    if (changed & 32) {
        p.returns = std::uint8_t(d.decode_symbol(returns_[p.returns]));
    }
    const unsigned r = p.returns & 7, n = (p.returns >> 3) & 7;
    const unsigned m = return_map_8[n][r], l = return_level(n, r, 7);
    if (changed != 0) {
        if (changed & 16) {
            p.intensity = std::uint16_t(intensity_.decode(d, last_intensity_[m], m < 3 ? m : 3));
            last_intensity_[m] = p.intensity;
        } else {
            p.intensity = last_intensity_[m];
        }
        if (changed & 8) {
            p.classification = std::uint8_t(d.decode_symbol(classification_[p.classification]));
        }
        if (changed & 4) {
            const std::uint32_t step = d.decode_symbol(scan_angle_[(p.returns >> 6) & 1]);
            p.scan_angle = std::uint8_t(step + p.scan_angle);
        }
        if (changed & 2) {
            p.user_data = std::uint8_t(d.decode_symbol(user_data_[p.user_data]));
        }
        if (changed & 1) {
            p.point_source = std::uint16_t(point_source_.decode(d, p.point_source, 0));
        }
    }
    const unsigned single = n == 1;
    const std::int32_t dx = dx_.decode(d, x_step_[m].get(), single);
    p.x = wrapping_add(p.x, dx);
    x_step_[m].add(dx);
    unsigned k = dx_.k();
    const std::int32_t dy = dy_.decode(d, y_step_[m].get(), single + (k < 20 ? k & ~1u : 20));
    p.y = wrapping_add(p.y, dy);
    y_step_[m].add(dy);
    k = (dx_.k() + dy_.k()) / 2;
    p.z = z_.decode(d, last_z_[l], single + (k < 18 ? k & ~1u : 18));
    last_z_[l] = p.z;

    store(out, p.x);
    store(out + 4, p.y);
    store(out + 8, p.z);
    store(out + 12, p.intensity);
    out[14] = p.returns;
    out[15] = p.classification;
    out[16] = p.scan_angle;
    out[17] = p.user_data;
    store(out + 18, p.point_source);
}

} // namespace laz
