// Text formats share their lines, fields and numbers: written once here, so that every text
// reader agrees on what a line end, a separator and a number are.
#pragma once

#include "byte_source.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// Lines ending in LF, CRLF or CR alone (classic Mac OS); a UTF-8 byte order mark at the very
// start of the input is skipped.
class line_reader {
  public:
    static constexpr std::size_t max_line = 1 << 16;

    explicit line_reader(byte_source &in, std::uint64_t lines_before = 0);

    // The next line without its end, valid until the next call; false at the end of the input
    // or on an error (then `error()` says which line and what).
    bool next(std::string_view &line);

    // The number of the line last returned, counting from 1.
    std::uint64_t number() const { return number_; }
    const std::string &error() const { return error_; }

  private:
    byte_source &in_;
    std::uint64_t number_;
    bool after_cr_ = false; // a CR ended the last line: a LF right after it belongs to it
    std::string held_;      // a line that straddles two blocks of input
    std::string error_;
};

// "line 7: ".
std::string at_line(std::uint64_t line);

// Splits a line into fields. A line with a comma is comma-separated, with spaces and tabs
// around the fields ignored; any other line is separated by spaces and tabs. Returns how many
// fields there are (possibly more than `max`, of which the first `max` are stored), or sets
// `error` for an empty field or a field with a space inside a comma-separated line (a decimal
// comma, as in "1,5 2,5 3,5").
std::size_t split_fields(std::string_view line, std::string_view *fields, std::size_t max,
                         std::string &error);

// The next word of `rest` (separated by spaces and tabs), which moves past it; false when only
// blanks are left.
bool next_word(std::string_view &rest, std::string_view &word);

// Splits on spaces and tabs only (formats in which a comma is never a separator).
std::size_t split_words(std::string_view line, std::string_view *fields, std::size_t max);

// A decimal number: an optional sign, digits with an optional point, an optional exponent; or
// "nan", "inf", "infinity". A value beyond double's range is infinity of its sign, one too small
// for it is zero of its sign. Anything else, "+-1" or "1,5" among them, is not a number.
bool parse_number(std::string_view text, double &value);
