#include "io/wording.hpp"

#include <cstdio>

namespace {

// The number as written, then the noun, plural unless the number is one.
std::string with_noun(std::string number, std::uint64_t n, std::string_view noun) {
    number += " ";
    number.append(noun);
    if (n != 1) {
        number += "s";
    }
    return number;
}

} // namespace

std::string plural(std::uint64_t n, std::string_view noun) {
    return with_noun(std::to_string(n), n, noun);
}

std::string with_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

std::string counted(std::uint64_t n, std::string_view noun) {
    return with_noun(with_thousands(n), n, noun);
}

std::string byte_size(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1000000) {
        return plural(bytes, "byte");
    }
    if (bytes < 1000000000) {
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    }
    return text;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s` that is a printable character, or 0.
std::size_t printable_sequence(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    }
    std::size_t n = lead >= 0xc2 && lead <= 0xdf   ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    if (n == 0 || s.size() < n) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    if (lead == 0xc2 && byte(1) < 0xa0) {
        return 0; // C1 controls, which some terminals obey like escape sequences
    }
    return n;
}

std::string escape(std::string_view text, std::size_t max_characters) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        if (characters == max_characters) {
            out += "...";
            break;
        }
        const std::size_t n = printable_sequence(text.substr(i));
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
        out += hex;
        ++i;
    }
    return out;
}

} // namespace

std::string in_quotes(std::string_view text) {
    std::string out(1, '\'');
    out += escape(text, 40);
    out += '\'';
    return out;
}

std::string printable(std::string_view text) {
    return escape(text, std::string_view::npos);
}
