// Small pieces of the one-line messages: counts with their nouns, large numbers, and text taken
// from a file, which must never reach the terminal raw (an escape sequence in a token could
// retitle the window or worse).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "1 point", "2 points".
std::string plural(std::uint64_t n, std::string_view noun);

// 268435000 as "268,435,000".
std::string with_thousands(std::uint64_t n);

// "1 point", "241,000 points": a count people read at a glance.
std::string counted(std::uint64_t n, std::string_view noun);

// A byte count as people read it: "512 bytes", "128 MB", "4.3 GB".
std::string byte_size(std::uint64_t bytes);

// Text from a file between single quotes, control bytes and invalid UTF-8 shown as \xNN, cut
// after 40 characters.
std::string in_quotes(std::string_view text);

// The same escaping without quotes or cut, for paths the user gave.
std::string printable(std::string_view text);
