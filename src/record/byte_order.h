#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bytes/numbers.h"

namespace lorvantele::record {

/// The order of the bytes of every number written into the upgrade file.
enum class ByteOrder { Little, Big };

/// "little" or "big", compared exactly; anything else has no byte order.
inline std::optional<ByteOrder> byteOrderFromName(std::string_view name) {
    if (name == "big") return ByteOrder::Big;
    if (name == "little") return ByteOrder::Little;
    return std::nullopt;
}

template <std::size_t Size, typename Unsigned>
std::array<std::byte, Size> encodeNumber(Unsigned value, ByteOrder order) {
    std::array<std::byte, Size> bytes{};
    for (std::size_t i = 0; i < Size; ++i) {
        const std::size_t shift = 8 * (order == ByteOrder::Little ? i : Size - 1 - i);
        bytes[i] = static_cast<std::byte>((value >> shift) & 0xFFu);
    }
    return bytes;
}

/// The number stored in `bytes` in `order`; the reverse of encodeNumber.
template <typename Unsigned, std::size_t Size>
Unsigned decodeNumber(std::span<const std::byte, Size> bytes, ByteOrder order) {
    Unsigned value = 0;
    for (std::size_t i = 0; i < Size; ++i) {
        const std::size_t shift = 8 * (order == ByteOrder::Little ? i : Size - 1 - i);
        value |= static_cast<Unsigned>(std::to_integer<Unsigned>(bytes[i]) << shift);
    }
    return value;
}

inline std::uint16_t decode16(std::span<const std::byte, 2> bytes, ByteOrder order) {
    return decodeNumber<std::uint16_t>(bytes, order);
}

/// The 32-bit number at `p` read in each order, for loops that read one at every offset.
using bytes::big32;
using bytes::little32;

inline std::uint32_t decode32(std::span<const std::byte, 4> bytes, ByteOrder order) {
    return order == ByteOrder::Little ? little32(bytes.data()) : big32(bytes.data());
}

inline std::array<std::byte, 2> encode16(std::uint16_t value, ByteOrder order) {
    return encodeNumber<2>(value, order);
}

inline std::array<std::byte, 4> encode32(std::uint32_t value, ByteOrder order) {
    return encodeNumber<4>(value, order);
}

}  // namespace lorvantele::record
