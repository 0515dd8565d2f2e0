#pragma once

// Helpers that the unit tests, the end-to-end tests, the large tests and the fuzz targets share:
// test inputs, the plain-way checksums every fast kernel is held against, and the hex tag. All
// inline and free of the tool's own code, so that a fault there cannot hide in its own reference.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvantele::test {

/// `size` bytes from a fixed seed: the same bytes on every run, no two neighbours alike.
inline std::vector<std::byte> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::byte> bytes(size);
    for (auto& b : bytes) b = static_cast<std::byte>(random());
    return bytes;
}

/// The same as text, for tests that hold files' contents in strings.
inline std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

inline std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

/// CRC-32 one bit at a time, continuing `crc` (the CRC-32 of the bytes before, 0 for none) as
/// the kernels do.
inline std::uint32_t crc32Bitwise(std::uint32_t crc, std::span<const std::byte> data) {
    crc = ~crc;
    for (const std::byte byte : data) {
        crc ^= std::to_integer<std::uint32_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// The byte sum modulo 2^32, one byte at a time.
inline std::uint32_t sum32Plain(std::uint32_t sum, std::span<const std::byte> data) {
    for (const std::byte byte : data) sum += std::to_integer<std::uint32_t>(byte);
    return sum;
}

/// The hex tag of a run: the value's 4 bytes in the run's order (little-endian: least significant
/// first), each as two lowercase hex digits.
inline std::string hexTag(std::uint32_t value, bool bigEndian) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 4; ++i) {
        const unsigned byte = (value >> (8 * (bigEndian ? 3 - i : i))) & 0xFFu;
        tag += digits[byte >> 4];
        tag += digits[byte & 0xFu];
    }
    return tag;
}

inline std::string hexTagLittle(std::uint32_t value) { return hexTag(value, false); }

}  // namespace lorvantele::test
