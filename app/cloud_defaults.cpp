#include "app/cloud_defaults.hpp"

#include <algorithm>

up_guess guess_up_axis(const std::array<double, 3> &size, int usual) {
    int order[3] = {0, 1, 2};
    std::sort(std::begin(order), std::end(order),
              [&](int a, int b) { return size[std::size_t(a)] < size[std::size_t(b)]; });
    const double thinnest = size[std::size_t(order[0])], next = size[std::size_t(order[1])];
    if (next > 0 && thinnest <= next / 2) {
        return {order[0], true};
    }
    return {usual, false};
}

bool flat_cloud(const std::array<double, 3> &size, int up) {
    double widest = 0;
    for (int a = 0; a < 3; ++a) {
        widest = a == up ? widest : std::max(widest, size[std::size_t(a)]);
    }
    return size[std::size_t(up)] <= widest / 50;
}

colour_mode suited_colour(const colour_sources &has) {
    if (has.colours && !has.dark_colours) {
        return colour_mode::rgb;
    }
    return has.intensities && has.flat ? colour_mode::intensity : colour_mode::height;
}
