// What the GPS time coders share (GPSTIME11 version 2, and POINT14's time layer): a time is a step
// from one of four sequences, predicted as the sequence's last step times a small multiplier,
// -10 to 500; the symbols after those switch sequences or start a new one. Version 2 also has a
// symbol for "unchanged"; POINT14 codes a time only when it changed.
#pragma once

#include <cstdint>
#include <limits>

namespace laz::gps {

inline constexpr std::int32_t most_multi = 500;
inline constexpr std::int32_t least_multi = -10;

// GPSTIME11 version 2's symbols after the multipliers.
namespace v2 {
inline constexpr std::uint32_t unchanged = most_multi - least_multi + 1;
inline constexpr std::uint32_t new_sequence = most_multi - least_multi + 2;
inline constexpr std::uint32_t symbols = most_multi - least_multi + 6;
} // namespace v2

// POINT14's.
namespace v3 {
inline constexpr std::uint32_t new_sequence = most_multi - least_multi + 1;
inline constexpr std::uint32_t symbols = most_multi - least_multi + 5;
} // namespace v3

// The step from `from` to `to`, when it fits in 32 bits.
inline bool step_between(std::uint64_t from, std::uint64_t to, std::int32_t &step) {
    const auto wide = std::int64_t(to - from);
    step = std::int32_t(wide);
    return wide == std::int64_t(step);
}

// The multiplier of the last step nearest this step, rounded half away from zero in single
// precision as LASzip rounds it; one out of 32-bit range is the x86 conversion's "integer
// indefinite", -2^31, as LASzip's is on the machines that write LAZ.
inline std::int32_t multiplier(std::int32_t step, std::int32_t last) {
    const float f = float(step) / float(last);
    const float rounded = f >= 0.0f ? f + 0.5f : f - 0.5f;
    if (!(rounded > -2147483648.0f && rounded < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return std::int32_t(rounded);
}

} // namespace laz::gps
