/*
 * Parses a sign, then builds an unsigned magnitude digit by digit against that sign's limit, and
 * applies the sign last.
 */
#include "cmdline/integer.h"

namespace lorvantele::cmdline {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude unsigned, so the most negative value fits too.
    constexpr std::uint64_t largestPositive = 9223372036854775807u;
    const std::uint64_t limit = negative ? largestPositive + 1 : largestPositive;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the magnitude cannot wrap: with 922337203685477580 so far
        // and no minus, a 7 passes and an 8 is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Magnitude 2^63 has no positive signed counterpart to negate, so it is returned directly.
    return magnitude == largestPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace lorvantele::cmdline
